// Protection on "win32", with the DPAPI stand-in: DPAPI's contract (machine
// secret, entropy, fresh randomness, error 13) and the platform branch of
// encrypt_data / decrypt_data.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common_lib/base/qx_client_params.h"
#include "common_lib/protect/common_utils_protect.h"
#include "common_lib/protect/win_dpapi.h"
#include "common_lib/text/base64.h"
#include "dpapi_contract_cases.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace quillon::win_dpapi {
namespace {

using base64::b64decode;

const std::string& MARKER = quillon::testing::DPAPI_MARKER;

// Gives the stand-in a machine secret file of this test's own.
class Win32Protection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(current_platform(), Platform::windows);
    if (const char* old = std::getenv(VARIABLE)) saved_ = old;
    use_machine("machine");
  }
  void TearDown() override {
    if (saved_) {
      setenv(VARIABLE, saved_->c_str(), 1);
    } else {
      unsetenv(VARIABLE);
    }
  }

  // Switches to another machine's secret.
  void use_machine(const std::string& name) {
    secret_ = dir_.path() / name;
    setenv(VARIABLE, secret_.c_str(), 1);
  }

  static constexpr const char* VARIABLE = "QUILLON_DPAPI_STANDIN_SECRET_FILE";
  quillon::testing::TempDir dir_;
  std::filesystem::path secret_;
  std::optional<std::string> saved_;
};

// Unprotection must fail with DPAPI's error 13 and release nothing.
void expect_invalid_data(std::string_view blob, std::string_view entropy, const std::string& what) {
  // The shared check takes the error category as an argument; this wrapper supplies the one used
  // by the code under test.
  quillon::testing::expect_invalid_data(blob, entropy, what, dpapi_error_category());
}

TEST(DpapiFlags, MachineLevelSelectsMachineScope) {
  // 5 is 4 | 1: in the Windows API, 4 is CRYPTPROTECT_LOCAL_MACHINE and 1 is
  // CRYPTPROTECT_UI_FORBIDDEN. The user level keeps just the 1.
  EXPECT_EQ(protect_flags("MACHINE"), 5U);
  // The level is compared exactly: another case, a trailing space or an empty text falls back to
  // user scope without an error.
  for (const std::string_view level : {"USER", "machine", "", "MACHINE "}) {
    EXPECT_EQ(protect_flags(level), 1U) << level;
  }
  EXPECT_EQ(UNPROTECT_FLAGS, 5U);
}

TEST_F(Win32Protection, BlobsOpenWithTheSameEntropy) {
  for (const auto& c : quillon::testing::dpapi_round_trips()) {
    SCOPED_TRACE("entropy '" + c.entropy + "', " + std::to_string(c.plaintext.size()) + " bytes, " +
                 std::string(c.level));
    const std::string blob = Win32CryptProtectData(c.plaintext, c.entropy, c.level);
    // The level is given at protection alone; unprotection takes the blob and the entropy,
    // whichever level the case used.
    EXPECT_EQ(Win32CryptUnprotectData(blob, c.entropy), c.plaintext);
  }
}

TEST_F(Win32Protection, EveryBlobCarriesFreshRandomness) {
  const std::string a = Win32CryptProtectData(MARKER, ENTROPY);
  const std::string b = Win32CryptProtectData(MARKER, ENTROPY);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find(MARKER), std::string::npos);
  EXPECT_EQ(Win32CryptUnprotectData(a, ENTROPY), Win32CryptUnprotectData(b, ENTROPY));
}

TEST_F(Win32Protection, EveryCutOrChangedBlobFailsWithInvalidData) {
  const std::string blob = Win32CryptProtectData(MARKER, ENTROPY);
  // Both sets are derived from one valid blob, so the damage is the sole difference from a blob
  // that opens.
  for (const auto& [what, bad] : quillon::testing::dpapi_cut_blobs(blob)) {
    expect_invalid_data(bad, ENTROPY, what);
  }
  for (const auto& [what, bad] : quillon::testing::dpapi_damaged_blobs(blob)) {
    expect_invalid_data(bad, ENTROPY, what);
  }
}

TEST_F(Win32Protection, AnotherEntropyFailsWithInvalidData) {
  for (const auto& c : quillon::testing::dpapi_wrong_entropies()) {
    // Each case protects afresh under one entropy and opens under another, with the machine secret
    // unchanged.
    expect_invalid_data(Win32CryptProtectData(MARKER, c.at_protection), c.at_unprotection, c.name);
  }
}

TEST_F(Win32Protection, AnotherMachineCannotOpenTheBlob) {
  const std::string blob = Win32CryptProtectData(MARKER, ENTROPY);
  use_machine("other-machine");
  expect_invalid_data(blob, ENTROPY, "other machine");
  // Going back to the first path finds the same secret file again. The blob opening now shows that
  // the failure came from the other secret and not from a damaged blob.
  use_machine("machine");
  EXPECT_EQ(Win32CryptUnprotectData(blob, ENTROPY), MARKER);
}

TEST_F(Win32Protection, MachineSecretIsPrivateAndNeverLoosened) {
  // This call creates the secret file that the checks below inspect, and yields a blob that would
  // open if the mode were still 0600.
  const std::string blob = Win32CryptProtectData(MARKER, ENTROPY);
  struct stat info {};
  ASSERT_EQ(stat(secret_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  EXPECT_EQ(info.st_size, 32);
  // A secret others may read is refused, not used.
  ASSERT_EQ(chmod(secret_.c_str(), 0644), 0);
  // Both directions must refuse. EXPECT_THROW also accepts derived types, and std::system_error is
  // one of them.
  EXPECT_THROW(Win32CryptUnprotectData(blob, ENTROPY), std::runtime_error);
  EXPECT_THROW(Win32CryptProtectData(MARKER, ENTROPY), std::runtime_error);
}

// --- encrypt_data / decrypt_data on "win32" ---------------------------------------------------

TEST_F(Win32Protection, ProtectedValueIsBase64OfAMachineBlobUnderTheBuildEntropy) {
  for (const std::string& text :
       {std::string(), MARKER, std::string("\xE2\x82\xAC \xF0\x9F\x94\x91"),
        std::string(5000, 'q')}) {
    const std::optional<std::string> value = encrypt_data(text);
    ASSERT_TRUE(value.has_value());
    EXPECT_FALSE(value->empty());
    EXPECT_EQ(value->find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    const std::string blob = b64decode(*value);
    EXPECT_EQ(base64::b64encode(blob), *value);
    EXPECT_EQ(Win32CryptUnprotectData(blob, ENTROPY), text);
    expect_invalid_data(blob, "", "protected without the build entropy");
    EXPECT_EQ(decrypt_data(blob), text);
  }
}

TEST_F(Win32Protection, SameTextTwiceGivesTwoValues) {
  const std::string a = *encrypt_data(MARKER);
  const std::string b = *encrypt_data(MARKER);
  // The values differ through the fresh randomness in each blob, so equal texts cannot be
  // recognised by comparing protected values.
  EXPECT_NE(a, b);
  EXPECT_EQ(*decrypt_data(b64decode(a)), *decrypt_data(b64decode(b)));
}

TEST_F(Win32Protection, UndecodedProtectedValueFailsWithInvalidData) {
  const std::string value = *encrypt_data(MARKER);
  // EXPECT_THROW would check the exception type alone; the error code needs a catch block.
  // ADD_FAILURE covers the case where nothing is thrown.
  try {
    decrypt_data(value);
    ADD_FAILURE() << "opened an undecoded value";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), DPAPI_ERROR_INVALID_DATA);
  }
}

TEST_F(Win32Protection, BytesThatAreNoTextAreRefusedBeforeProtection) {
  // 0xC3 announces a two-byte character, but "(" is 0x28 and not a continuation byte.
  EXPECT_THROW(encrypt_data("\xC3("), std::invalid_argument);
  // The secret is created on first use, so its absence shows that the text was refused before
  // DPAPI was reached.
  EXPECT_FALSE(std::filesystem::exists(secret_));
}

}  // namespace
}  // namespace quillon::win_dpapi
