// Protection in the product for a platform with neither DPAPI nor a keychain:
// nothing is protected, and the absent services fail clearly if called.
#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

#include "common_lib/base/qx_client_params.h"
#include "common_lib/protect/common_utils_protect.h"
#include "common_lib/protect/keychainAPI.h"
#include "common_lib/protect/win_dpapi.h"
#include "platform/platform.h"

namespace quillon {
namespace {

TEST(ProductProtection, OtherPlatformsProtectNothingAfterTheArgumentCheck) {
  ASSERT_EQ(current_platform(), Platform::other);
  EXPECT_EQ(encrypt_data("secret"), std::nullopt);
  EXPECT_EQ(encrypt_data(""), std::nullopt);
  EXPECT_EQ(decrypt_data("c2VjcmV0"), std::nullopt);
  EXPECT_THROW(encrypt_data("\xff"), std::invalid_argument);
}

TEST(ProductProtection, AbsentServicesFailClearly) {
  EXPECT_THROW(win_dpapi::Win32CryptProtectData("secret", ENTROPY), std::system_error);
  EXPECT_THROW(win_dpapi::Win32CryptUnprotectData("blob", ENTROPY), std::system_error);
  EXPECT_THROW(keychainAPI::GetKeychainItem(SYSTEM_KEYCHAIN, BUNDLE_IDENTIFIER, "key"),
               keychainAPI::KeychainError);
  EXPECT_THROW(keychainAPI::StoreKeychainItem(SYSTEM_KEYCHAIN, BUNDLE_IDENTIFIER, "key", "value"),
               keychainAPI::KeychainError);
}

}  // namespace
}  // namespace quillon
