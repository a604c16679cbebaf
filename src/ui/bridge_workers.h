// The threads that run a window's bridge calls: at most a fixed number at a
// time, so a page that calls in a loop cannot start threads without end, and
// at most a fixed number waiting for one. A job hands its reply to the
// window's thread itself (each window platform has its own way).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillon::ui::webview {

class BridgeWorkers {
 public:
  // Calls running at once: a slow local service holds one thread per call.
  static constexpr std::size_t THREADS = 4;
  // Calls queued behind them; one more is refused.
  static constexpr std::size_t MAX_WAITING = 64;

  explicit BridgeWorkers(std::size_t threads = THREADS, std::size_t max_waiting = MAX_WAITING);
  BridgeWorkers(const BridgeWorkers&) = delete;
  BridgeWorkers& operator=(const BridgeWorkers&) = delete;
  ~BridgeWorkers();

  // Queues job, which then runs exactly once on one of the threads (a thread
  // starts when none is free and fewer than the limit run). Returns false,
  // and keeps nothing of job, when every thread is busy and max_waiting jobs
  // already wait, or once finish() has begun. An exception that leaves job
  // is logged.
  bool submit(std::function<void()> job);

  // Runs every queued job to its end, then ends the threads. Nothing can be
  // submitted afterwards.
  void finish();

 private:
  void run();

  const std::size_t max_threads_;
  const std::size_t max_waiting_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::deque<std::function<void()>> waiting_;
  std::vector<std::thread> threads_;
  std::size_t taken_ = 0;  // jobs queued or running
  bool finishing_ = false;
};

}  // namespace quillon::ui::webview
