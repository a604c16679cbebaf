/*
 * Routes console stop events to one callback through a global pointer, since the system passes the
 * handler only the event code; g_mutex guards that pointer.
 */
#include <windows.h>

#include <mutex>

#include "stop_signal.h"

namespace quillon::dev {

struct StopSignal::State {
  std::function<void()> on_stop;
};

namespace {

std::mutex g_mutex;
StopSignal::State* g_state = nullptr;

// Runs on a thread the system creates for the console event.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      // Held while on_stop runs, so the destructor waits for a callback in progress; on_stop must
      // not destroy the StopSignal itself.
      std::lock_guard lock(g_mutex);
      if (g_state) g_state->on_stop();
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

StopSignal::StopSignal(std::function<void()> on_stop) : state_(std::make_unique<State>()) {
  state_->on_stop = std::move(on_stop);
  {
    std::lock_guard lock(g_mutex);
    g_state = state_.get();
  }
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopSignal::~StopSignal() {
  SetConsoleCtrlHandler(on_console_event, FALSE);
  std::lock_guard lock(g_mutex);
  g_state = nullptr;
}

}  // namespace quillon::dev
