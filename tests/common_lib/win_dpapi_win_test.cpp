// Protection on Windows through the system's own DPAPI: round trips, the
// system's error 13 for every blob that must not open, the description the
// local service sees, and the win32 branch of encrypt_data / decrypt_data.
//
// Needs a real Windows machine, not checked here: that a machine-scope blob
// does not open on another machine (Wine's DPAPI key is not bound to one).
#include "common_lib/protect/win_dpapi.h"
#include "common_lib/text/base64.h"
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "common_lib/base/qx_client_params.h"
#include "common_lib/protect/common_utils_protect.h"
#include "dpapi_contract_cases.h"
#include "platform/platform.h"

namespace quillon::win_dpapi {
namespace {

using base64::b64decode;

const std::string& MARKER = quillon::testing::DPAPI_MARKER;

// The system's text for an error code as this process's own FormatMessageW
// gives it, in UTF-8: Wine's texts differ from Windows', and a narrow call
// would give them in the ANSI code page.
std::string system_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring wide(buffer, length);
  LocalFree(buffer);
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ')) {
    wide.pop_back();
  }
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

// Unprotection must fail with the system's error 13, in the system's words
// as UTF-8, and show nothing of the secret.
void expect_invalid_data(std::string_view blob, std::string_view entropy, const std::string& what) {
  quillon::testing::expect_invalid_data(blob, entropy, what, dpapi_error_category());
  EXPECT_EQ(dpapi_error_category().message(DPAPI_ERROR_INVALID_DATA),
            system_text(DPAPI_ERROR_INVALID_DATA))
      << what;
}

// The category speaks the system's codes: its name, the portable conditions
// they stand for, and the system's text in UTF-8 for each.
TEST(WindowsDpapi, ErrorsCarryTheSystemsCodesAndTextInUtf8) {
  const std::error_category& category = dpapi_error_category();
  EXPECT_STREQ(category.name(), "system");
  for (const int code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_DATA,
                         ERROR_INVALID_PARAMETER, ERROR_NOT_ENOUGH_MEMORY}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(category.message(code), system_text(static_cast<DWORD>(code)));
    EXPECT_EQ(category.default_error_condition(code),
              std::system_category().default_error_condition(code));
  }
  EXPECT_EQ(std::error_code(ERROR_ACCESS_DENIED, category), std::errc::permission_denied);
}

TEST(WindowsDpapi, EveryTextRoundTripsWithItsEntropyAtBothScopes) {
  ASSERT_EQ(current_platform(), Platform::windows);
  for (const auto& c : quillon::testing::dpapi_round_trips()) {
    SCOPED_TRACE("entropy '" + c.entropy + "', " + std::to_string(c.plaintext.size()) + " bytes, " +
                 std::string(c.level));
    const std::string blob = Win32CryptProtectData(c.plaintext, c.entropy, c.level);
    EXPECT_EQ(Win32CryptUnprotectData(blob, c.entropy), c.plaintext);
  }
}

TEST(WindowsDpapi, EveryBlobIsFreshAndHidesTheText) {
  const std::string a = Win32CryptProtectData(MARKER, ENTROPY);
  const std::string b = Win32CryptProtectData(MARKER, ENTROPY);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find(MARKER), std::string::npos);
  EXPECT_EQ(Win32CryptUnprotectData(b, ENTROPY), MARKER);
}

TEST(WindowsDpapi, AnotherEntropyFailsWithInvalidData) {
  for (const auto& c : quillon::testing::dpapi_wrong_entropies()) {
    expect_invalid_data(Win32CryptProtectData(MARKER, c.at_protection), c.at_unprotection, c.name);
  }
}

bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::uint32_t read_u32(const std::string& blob, std::size_t at) {
  if (at + 4 > blob.size()) throw std::out_of_range("blob ends inside a length field");
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(blob[at + i]);
  return value;
}

// Where the encrypted data's length field begins in a DPAPI blob: before it
// lie the header fields (version, provider, master key, flags, description,
// algorithms, salt, keys); after it the data and the signature.
std::size_t data_field_offset(const std::string& blob) {
  std::size_t at = 44;  // version, provider, master key version and id, flags
  const auto skip_counted = [&] { at += 4 + read_u32(blob, at); };
  skip_counted();  // description
  at += 8;         // encryption algorithm and its key length
  skip_counted();  // salt
  skip_counted();  // HMAC key
  at += 8;         // hash algorithm and its length
  skip_counted();  // second HMAC key
  return at;
}

TEST(WindowsDpapi, EveryCutOrDamagedBlobFailsWithInvalidData) {
  const std::string blob = Win32CryptProtectData(MARKER, ENTROPY);
  for (const auto& [what, bad] : quillon::testing::dpapi_cut_blobs(blob)) {
    expect_invalid_data(bad, ENTROPY, what);
  }
  // The layout is understood: data and signature end the blob exactly.
  const std::size_t data = data_field_offset(blob);
  const std::size_t sign = data + 4 + read_u32(blob, data);
  ASSERT_EQ(sign + 4 + read_u32(blob, sign), blob.size());
  // Needs a real Windows machine: Windows signs the header too, so a damaged
  // master key id, description, algorithm or salt fails there; Wine ignores
  // those fields, so under Wine only the data and the signature are damaged.
  const std::size_t first = under_wine() ? data : 0;
  for (const auto& [what, bad] : quillon::testing::dpapi_damaged_blobs(blob, first)) {
    expect_invalid_data(bad, ENTROPY, what);
  }
}

// The local service reads the description and checks the machine scope with
// its own CryptUnprotectData call: both must be what the wrapper promises.
TEST(WindowsDpapi, BlobCarriesTheDescriptionForTheLocalService) {
  std::string blob = Win32CryptProtectData(MARKER, ENTROPY);
  std::string entropy(ENTROPY);
  ::DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
  ::DATA_BLOB salt{static_cast<DWORD>(entropy.size()), reinterpret_cast<BYTE*>(entropy.data())};
  ::DATA_BLOB out{};
  LPWSTR description = nullptr;
  ASSERT_TRUE(CryptUnprotectData(&in, &description, &salt, nullptr, nullptr, UNPROTECT_FLAGS, &out))
      << GetLastError();
  const std::u16string got(reinterpret_cast<const char16_t*>(description));
  LocalFree(description);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.pbData), out.cbData), MARKER);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  EXPECT_TRUE(got == DESCRIPTION);
}

// --- encrypt_data / decrypt_data on "win32" -------------------------------------------------

TEST(WindowsProtection, ProtectedValueIsBase64OfAMachineBlobUnderTheBuildEntropy) {
  for (const std::string& text :
       {std::string(), MARKER, std::string("\xE2\x82\xAC \xF0\x9F\x94\x91"),
        std::string(5000, 'q')}) {
    SCOPED_TRACE(std::to_string(text.size()) + " bytes");
    const std::optional<std::string> value = encrypt_data(text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    const std::string blob = b64decode(*value);
    EXPECT_EQ(Win32CryptUnprotectData(blob, ENTROPY), text);
    expect_invalid_data(blob, "", "opened without the build entropy");
    EXPECT_EQ(decrypt_data(blob), text);
  }
}

TEST(WindowsProtection, UndecodedProtectedValueFailsWithInvalidData) {
  const std::string value = *encrypt_data(MARKER);
  try {
    decrypt_data(value);
    ADD_FAILURE() << "opened an undecoded value";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), DPAPI_ERROR_INVALID_DATA);
  }
}

}  // namespace
}  // namespace quillon::win_dpapi
