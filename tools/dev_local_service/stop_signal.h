// Runs a callback once when the process is asked to stop: SIGINT or SIGTERM
// on POSIX, the console's Ctrl+C, Ctrl+Break or close events on Windows.
#pragma once

#include <functional>
#include <memory>

namespace quillon::dev {

class StopSignal {
 public:
  // Construct before any other thread starts, so that on POSIX every later
  // thread inherits the blocked signals and only the watcher receives them.
  explicit StopSignal(std::function<void()> on_stop);
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace quillon::dev
