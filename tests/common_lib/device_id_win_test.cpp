// The device identifier with the system's own wmic. Wine's wmic lacks the
// csproduct alias (status 1, no output, every time) and answers the others
// in UTF-16, which is no UTF-8: their parts are the digests of a second run.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common_lib/fips/digest.h"
#include "common_lib/host/internal/process.h"
#include "common_lib/utils/common_utils_host.h"

namespace quillon {
namespace {

constexpr std::chrono::seconds kBound(120);

TEST(DeviceIdWin, CommandThatFailsTwiceFailsTheIdentifier) {
  const auto csproduct = process::run({"wmic", "csproduct", "get", "uuid"}, kBound);
  ASSERT_NE(csproduct.status, 0) << "this wmic knows csproduct";
  EXPECT_EQ(csproduct.output, "");
  EXPECT_THROW(get_device_unique_id(kBound), process::CalledProcessError);
}

TEST(DeviceIdWin, Utf16AnswersGiveTheDigestOfTheirOutput) {
  const std::vector<std::vector<std::string>> commands = {
      {"wmic", "bios", "get", "serialnumber"}, {"wmic", "baseboard", "get", "serialnumber"}};
  for (const auto& command : commands) {
    const std::string output = process::check_output(command, kBound);
    ASSERT_GE(output.size(), 2U) << command[1];
    EXPECT_EQ(output.substr(0, 2), "\xff\xfe") << command[1];
    EXPECT_EQ(device_id_part(command, kBound), digest::sha256_hex(output)) << command[1];
  }
}

}  // namespace
}  // namespace quillon
