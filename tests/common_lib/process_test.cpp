// Real child processes: the captured output, the exit status, commands that
// cannot start or do not end, the wmic reduction of the device identifier,
// and the termination signal. The same cases run here and under Wine.
#include "common_lib/host/internal/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <system_error>

#include "common_lib/fips/digest.h"
#include "common_lib/utils/common_utils_host.h"
#include "support/child_process.h"

namespace quillon {
namespace {

using quillon::testing::ChildProcess;
using quillon::testing::test_child_program;

constexpr std::chrono::seconds kBound(30);

std::string to_hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    hex += digits[static_cast<unsigned char>(c) >> 4];
    hex += digits[static_cast<unsigned char>(c) & 0xf];
  }
  return hex;
}

// The helper program writing exactly these bytes and ending with status.
std::vector<std::string> printing(const std::string& bytes, int status = 0) {
  return {test_child_program().string(), "print-hex", to_hex(bytes), std::to_string(status)};
}

TEST(Process, OutputIsCapturedByteForByteWithTheStatus) {
  const std::string bytes("\xff\xfe\0line\r\n\n", 10);
  for (const int status : {0, 1, 7}) {
    const auto result = process::run(printing(bytes, status), kBound);
    EXPECT_EQ(result.output, bytes);
    EXPECT_EQ(result.status, status);
  }
  // More than a pipe holds while the child still runs.
  const auto large =
      process::run({test_child_program().string(), "print-repeat", "78", "300000"}, kBound);
  EXPECT_EQ(large.output, std::string(300000, 'x'));
}

TEST(Process, CommandThatCannotStartIsAnOperatingSystemError) {
  EXPECT_THROW(process::run({"quillon-no-such-program"}, kBound), std::system_error);
  EXPECT_THROW(
      process::run({(test_child_program().parent_path() / "missing-program").string()}, kBound),
      std::system_error);
  EXPECT_THROW(process::run({}, kBound), std::invalid_argument);
}

TEST(Process, CommandThatDoesNotEndIsKilledAtItsBound) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(
      process::run({test_child_program().string(), "sleep", "60"}, std::chrono::milliseconds(300)),
      process::TimeoutError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(Process, CheckOutputRefusesANonZeroStatus) {
  EXPECT_EQ(process::check_output(printing("ok"), kBound), "ok");
  try {
    process::check_output(printing("partial", 3), kBound);
    ADD_FAILURE() << "no failure";
  } catch (const process::CalledProcessError& e) {
    EXPECT_EQ(e.result().status, 3);
    EXPECT_EQ(e.result().output, "partial");
  }
}

struct ReductionCase {
  const char* what;
  std::string output;
  int status;
  std::optional<std::string> expected;  // nothing: the SHA-256 of the output
};

TEST(DeviceIdPart, ReducesToTheSecondLineOrTheDigestOfASecondRun) {
  const ReductionCase cases[] = {
      {"wmic layout",
       "UUID                                  \r\r\n"
       "4C4C4544-0042-3510-8052-B4C04F4E4D32  \r\r\n\r\r\n",
       0, "4C4C4544-0042-3510-8052-B4C04F4E4D32"},
      {"plain lines", "SerialNumber\nABC123\nignored\n", 0, "ABC123"},
      {"Unicode white space", "SerialNumber\n\xe3\x80\x80 X1 \xc2\xa0\n", 0, "X1"},
      {"empty second line", "SerialNumber\n", 0, ""},
      {"a single line", "SerialNumber", 0, std::nullopt},
      {"no output", "", 0, std::nullopt},
      {"UTF-16 with a byte order mark", std::string("\xff\xfeS\0N\0\r\0\n\0X\0\r\0\n\0", 16), 0,
       std::nullopt},
      {"stray byte", "SerialNumber\n\x80\n", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string expected = c.expected.value_or(digest::sha256_hex(c.output));
    EXPECT_EQ(device_id_part(printing(c.output, c.status), kBound), expected) << c.what;
  }
}

TEST(DeviceIdPart, CommandThatFailsTwiceFails) {
  EXPECT_THROW(device_id_part(printing("SerialNumber\nX\n", 1), kBound),
               process::CalledProcessError);
  EXPECT_THROW(device_id_part({"quillon-no-such-program"}, kBound), std::system_error);
}

TEST(KillSubprocess, EndsTheProcessWithTheTerminationSignal) {
  ChildProcess child({test_child_program().string(), "sleep", "60"});
  kill_subprocess(child.pid());
  // POSIX reports the signal; on Windows the process ends with exit code 15.
  const int status = child.wait();
  EXPECT_TRUE(status == -15 || status == 15) << status;
}

TEST(KillSubprocess, ProcessThatDoesNotExistIsAnError) {
  // Far beyond the ids either system hands out (Linux stops at 2^22).
  EXPECT_THROW(kill_subprocess(std::int64_t{1} << 30), std::system_error);
  for (const std::int64_t id : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1} << 40}) {
    EXPECT_THROW(kill_subprocess(id), std::invalid_argument) << id;
  }
}

}  // namespace
}  // namespace quillon
