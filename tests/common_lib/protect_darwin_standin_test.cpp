// Protection on "darwin", with the keychain stand-in: the keychain item, the
// envelope manager and the platform branch of encrypt_data / decrypt_data.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "common_lib/base/qx_client_params.h"
#include "common_lib/protect/common_utils_protect.h"
#include "common_lib/protect/encription_lib.h"
#include "common_lib/protect/keychainAPI.h"
#include "common_lib/text/base64.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using base64::b64decode;
using encription_lib::EnvelopeError;
using encription_lib::MacEncriptionManager;
using keychainAPI::KeychainError;

const std::string MARKER = "PLAINTEXT-MARKER-7731";

// Points the keychain stand-in at a file of this test's own.
class DarwinProtection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(current_platform(), Platform::macos);
    if (const char* old = std::getenv(VARIABLE)) saved_ = old;
    file_ = dir_.path() / "keychain";
    setenv(VARIABLE, file_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      setenv(VARIABLE, saved_->c_str(), 1);
    } else {
      unsetenv(VARIABLE);
    }
  }

  // Reads the item that initialise_secrets stores, so a test can open envelopes without going
  // through the manager. Throws KeychainError while no item is stored.
  static std::string stored_password() {
    return keychainAPI::GetKeychainItem(SYSTEM_KEYCHAIN, BUNDLE_IDENTIFIER,
                                        MacEncriptionManager::KEYCHAIN_ACCOUNT_NAME);
  }

  static constexpr const char* VARIABLE = "QUILLON_KEYCHAIN_STANDIN_FILE";
  quillon::testing::TempDir dir_;
  std::filesystem::path file_;
  std::optional<std::string> saved_;
};

// --- keychain stand-in ---------------------------------------------------------------

TEST_F(DarwinProtection, KeychainFileIsPrivateAndKeepsEveryItem) {
  keychainAPI::StoreKeychainItem("kc", "acct", "one", "first");
  // The explicit length keeps the leading NUL, which would otherwise end the literal at once. Line
  // feed, space and 0xff check that an item's bytes cannot be mistaken for the file's own layout.
  keychainAPI::StoreKeychainItem("kc", "acct", "two", std::string("\0\n \xff", 4));
  // Storing under an existing name replaces the value. "two" was added in between, so the rewrite
  // must also carry over the other items.
  keychainAPI::StoreKeychainItem("kc", "acct", "one", "replaced");
  EXPECT_EQ(keychainAPI::GetKeychainItem("kc", "acct", "one"), "replaced");
  EXPECT_EQ(keychainAPI::GetKeychainItem("kc", "acct", "two"), std::string("\0\n \xff", 4));
  EXPECT_THROW(keychainAPI::GetKeychainItem("kc", "other", "one"), KeychainError);
  EXPECT_THROW(keychainAPI::GetKeychainItem("other", "acct", "one"), KeychainError);
  struct stat info {};
  ASSERT_EQ(stat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(DarwinProtection, KeychainFileOthersMayReadIsRefused) {
  // The item is stored before the mode changes, so the lookups below would succeed if the mode
  // were not checked.
  keychainAPI::StoreKeychainItem("kc", "acct", "key", "value");
  // Group read, read by others and group write: one extra bit beyond 0600 is enough for a refusal,
  // and write access counts too. A failure message prints the mode in decimal, 416 for 0640.
  for (const mode_t mode : {0640, 0604, 0620}) {
    ASSERT_EQ(chmod(file_.c_str(), mode), 0);
    EXPECT_THROW(keychainAPI::GetKeychainItem("kc", "acct", "key"), KeychainError) << mode;
  }
}

TEST_F(DarwinProtection, DamagedKeychainFileIsRefused) {
  // Three fields, then four that are not hexadecimal, then four hexadecimal ones without the
  // closing line feed.
  for (const std::string content : {"6b63 6163 6374\n", "zz zz zz zz\n", "6b 6b 6b 6b"}) {
    dir_.write("keychain", content);
    // Mode 0600 keeps the permission check of the test above from being what throws.
    ASSERT_EQ(chmod(file_.c_str(), 0600), 0);
    EXPECT_THROW(keychainAPI::GetKeychainItem("kc", "acct", "key"), KeychainError) << content;
  }
}

// --- MacEncriptionManager --------------------------------------------------------------

TEST_F(DarwinProtection, PasswordsAreSixteenCharactersDrawnFromAllSixtyTwo) {
  // 100 passwords of 16 characters give 1600 draws. With even draws from 62 characters, a given
  // one is missed with probability (61/62)^1600, about 5e-12, so demanding all 62 does not make
  // the test flaky.
  std::set<char> seen;
  std::set<std::string> passwords;
  for (int i = 0; i < 100; ++i) {
    MacEncriptionManager::initialise_secrets();
    const std::string password = stored_password();
    ASSERT_EQ(password.size(), 16U);
    for (const char c : password) {
      ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << static_cast<int>(c);
      seen.insert(c);
    }
    passwords.insert(password);
  }
  EXPECT_EQ(seen.size(), 62U);
  EXPECT_EQ(passwords.size(), 100U);
}

TEST_F(DarwinProtection, EnvelopesAreSealedUnderTheStoredPassword) {
  MacEncriptionManager::initialise_secrets();
  const std::string text = MacEncriptionManager::encrypt(MARKER);
  EXPECT_EQ(MacEncriptionManager::decrypt(text), MARKER);
  // Opening the envelope directly with the stored password shows that the manager uses the
  // keychain text as it stands.
  EXPECT_EQ(encription_lib::CipherGCM::decrypt(text, stored_password()), MARKER);
  // The encription_lib pair works on the envelope text itself, so no Base64 step is needed between
  // the two calls, unlike with the unqualified encrypt_data and decrypt_data further down.
  EXPECT_EQ(encription_lib::decrypt_data(encription_lib::encrypt_data(MARKER)), MARKER);
}

TEST_F(DarwinProtection, PasswordIsReadAgainForEveryOperation) {
  MacEncriptionManager::initialise_secrets();
  const std::string before = MacEncriptionManager::encrypt(MARKER);
  MacEncriptionManager::initialise_secrets();
  // The second initialise_secrets replaced the password, so earlier envelopes can no longer be
  // opened. A password cached by the manager would make this decrypt succeed.
  EXPECT_THROW(MacEncriptionManager::decrypt(before), EnvelopeError);
  EXPECT_EQ(MacEncriptionManager::decrypt(MacEncriptionManager::encrypt(MARKER)), MARKER);
}

TEST_F(DarwinProtection, MissingKeychainItemFailsWithTheKeychainError) {
  // No initialise_secrets has run in this test. Encryption must report the missing item, not
  // create a password on demand, which the check for the file confirms.
  EXPECT_THROW(MacEncriptionManager::encrypt(MARKER), KeychainError);
  EXPECT_THROW(encrypt_data(MARKER), KeychainError);
  EXPECT_FALSE(std::filesystem::exists(file_));
}

// --- encrypt_data / decrypt_data on "darwin" ------------------------------------------------

TEST_F(DarwinProtection, ProtectedValuesOpenToTheTextsUtf8Bytes) {
  MacEncriptionManager::initialise_secrets();
  for (const std::string& text :
       {std::string(), MARKER, std::string("gr\xC3\xBC\xC3\x9F \xF0\x9F\x94\x91"),
        std::string("nul\0inside", 10), std::string(200000, 'p')}) {
    const std::optional<std::string> value = encrypt_data(text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    // The protected value is Base64 of the envelope text.
    EXPECT_EQ(encription_lib::CipherGCM::decrypt(b64decode(*value), stored_password()), text);
    EXPECT_EQ(decrypt_data(b64decode(*value)), text);
  }
  // Even an empty text yields a full envelope: 172 Base64 characters are 43 groups of four, which
  // stand for 127 to 129 bytes.
  EXPECT_EQ(encrypt_data("")->size(), 172U);
}

TEST_F(DarwinProtection, SameTextTwiceGivesTwoValues) {
  MacEncriptionManager::initialise_secrets();
  const std::string a = *encrypt_data(MARKER);
  const std::string b = *encrypt_data(MARKER);
  EXPECT_NE(a, b);
  EXPECT_EQ(*decrypt_data(b64decode(a)), *decrypt_data(b64decode(b)));
}

TEST_F(DarwinProtection, UndecodedProtectedValueFails) {
  MacEncriptionManager::initialise_secrets();
  const std::string value = *encrypt_data(MARKER);
  // The caller has to remove the Base64 layer first; decrypt_data does not do it.
  EXPECT_THROW(decrypt_data(value), EnvelopeError);
}

TEST_F(DarwinProtection, BytesThatAreNoTextAreRefusedBeforeProtection) {
  // In order: a byte UTF-8 does not use, a lead byte with nothing after it, an overlong form of
  // "/", an encoded surrogate (U+D800), and a continuation byte without a lead.
  for (const std::string bad : {"\xff", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "ok\x80"}) {
    // No password is stored here, so a keychain lookup made before the text check would surface as
    // KeychainError instead.
    EXPECT_THROW(encrypt_data(bad), std::invalid_argument);
  }
  EXPECT_FALSE(std::filesystem::exists(file_));
}

}  // namespace
}  // namespace quillon
