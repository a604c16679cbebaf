// A logging destination that keeps what it receives, for tests that check
// which lines a logger wrote (and that no secret is among them).
#pragma once

#include <mutex>
#include <string>

#include "common_lib/logging/logger.h"

namespace quillon::testing {

class CaptureSink : public logging::Sink {
 public:
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    text_.clear();
  }

 protected:
  void sink_it(const std::string& line) override {
    std::lock_guard lock(mutex_);
    text_ += line;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

}  // namespace quillon::testing
