// The host utilities on a platform that is neither Windows nor macOS.
#include <gtest/gtest.h>

#include <stdexcept>

#include "common_lib/base/qx_client_params.h"
#include "common_lib/logging/logger.h"
#include "common_lib/utils/common_utils_host.h"
#include "platform/platform.h"

namespace quillon {
namespace {

TEST(HostUtilsElsewhere, MacOnlyChecksRefuseToRun) {
  ASSERT_EQ(current_platform(), Platform::other);
  auto& log = logging::get_logger("host-utils-test");
  for (auto* check : {+[](logging::Logger&) { return is_mac_osx_greater_then_req(18); },
                      +[](logging::Logger& l) { return is_full_disk_access_available(l); }}) {
    try {
      check(log);
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Unsupported OS.Can only be called from mac osx.");
    }
  }
  EXPECT_NO_THROW(open_system_pref());
  EXPECT_EQ(get_device_unique_id(std::chrono::seconds(30)), std::nullopt);
}

TEST(HostUtilsElsewhere, FrozenBuildFollowsTheDataFolderRule) {
  EXPECT_EQ(check_frozen_build(), IS_PACKAGED_BUILD);
}

}  // namespace
}  // namespace quillon
