// Log files of a Windows build end their lines with CR LF, the failure
// description's lines included; standard error keeps LF, since the console's
// text mode adds the CR itself. Linked with the win32 platform stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "common_lib/logging/logger.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace quillon::logging {
namespace {

using quillon::testing::TempDir;

// Every line of text ends with line_end and no other line break occurs.
void expect_line_ends(const std::string& text, const std::string& line_end) {
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at, ++lines) {
    ASSERT_GE(at + 1, line_end.size());
    EXPECT_EQ(text.substr(at + 1 - line_end.size(), line_end.size()), line_end) << "at " << at;
  }
  const auto cr_count = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\r'));
  EXPECT_EQ(cr_count, line_end.size() == 2 ? lines : 0u);
  EXPECT_TRUE(text.ends_with(line_end));
}

TEST(WindowsLineEnds, FilesGetCrLfStandardErrorKeepsLf) {
  ASSERT_EQ(quillon::current_platform(), quillon::Platform::windows);
  TempDir dir;
  ::testing::internal::CaptureStderr();
  setup_rotating_logger("line-ends", "win.log", dir.path(), Level::Info, true);
  try {
    try {
      throw std::out_of_range("inner");
    } catch (...) {
      std::throw_with_nested(std::runtime_error("outer"));
    }
  } catch (...) {
    get_logger("line-ends").exception("Failed with %s", "details");
  }
  const std::string console = ::testing::internal::GetCapturedStderr();
  const std::string file = TempDir::read(dir.path() / "win.log");

  EXPECT_THAT(file, ::testing::HasSubstr(" INFO     Host os=win32\r\n"));
  EXPECT_THAT(file, ::testing::HasSubstr("Failed with details\r\nstd::runtime_error: outer\r\n"
                                         "Caused by std::out_of_range: inner\r\n"));
  expect_line_ends(file, "\r\n");
  expect_line_ends(console, "\n");
}

}  // namespace
}  // namespace quillon::logging
