#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "stop_signal.h"

namespace quillon::dev {

struct StopSignal::State {
  std::function<void()> on_stop;
  std::atomic<bool> closing{false};
  std::thread watcher;
};

namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

StopSignal::StopSignal(std::function<void()> on_stop) : state_(std::make_unique<State>()) {
  state_->on_stop = std::move(on_stop);
  const sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // The watcher waits synchronously, so on_stop runs as ordinary code rather
  // than inside a signal handler.
  state_->watcher = std::thread([state = state_.get(), set] {
    int received = 0;
    sigwait(&set, &received);
    if (!state->closing.load()) state->on_stop();
  });
}

StopSignal::~StopSignal() {
  if (state_->watcher.joinable()) {
    state_->closing.store(true);
    // Wakes a watcher still waiting; after a real signal it has already left.
    pthread_kill(state_->watcher.native_handle(), SIGTERM);
    state_->watcher.join();
  }
}

}  // namespace quillon::dev
