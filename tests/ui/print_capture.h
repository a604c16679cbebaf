// Collects what console messages print, and the exit they request.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "common_lib/base/exit_request.h"
#include "ui/ui_msg.h"

namespace quillon::ui {

class PrintCapture : public ::testing::Test {
 protected:
  void SetUp() override { Message::set_output(&out_); }
  void TearDown() override { Message::set_output(nullptr); }

  // Runs f; returns the requested exit status, or nullopt when f returned.
  template <class F>
  std::optional<int> exit_of(F f) {
    try {
      f();
    } catch (const ExitRequest& e) {
      return e.status;
    }
    return std::nullopt;
  }

  std::ostringstream out_;
};

}  // namespace quillon::ui
