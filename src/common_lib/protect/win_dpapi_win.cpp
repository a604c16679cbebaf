// DPAPI through crypt32.
#include "common_lib/protect/win_dpapi.h"
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <vector>

#include "common_lib/host/win_system.h"

namespace quillon::win_dpapi {

// After <wincrypt.h> the flag names are the SDK's macros: the flags the
// wrappers pass, built from this unit's own constants, must equal them.
static_assert(UNPROTECT_FLAGS == (CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE));
static_assert(protect_flags(MACHINE_LEVEL) == UNPROTECT_FLAGS);
static_assert(protect_flags("USER") == CRYPTPROTECT_UI_FORBIDDEN);
static_assert(sizeof(DWORD) == sizeof(std::uint32_t));

namespace {

// An input blob over a buffer the wrapper owns, holding an exact copy of the
// input. An empty input still gets a valid pointer, which DPAPI requires.
class InputBlob {
 public:
  explicit InputBlob(std::string_view bytes) : copy_(bytes.begin(), bytes.end()) {
    copy_.reserve(1);
    blob_.cbData = static_cast<DWORD>(copy_.size());
    blob_.pbData = copy_.data();
  }
  ~InputBlob() { SecureZeroMemory(copy_.data(), copy_.capacity()); }
  InputBlob(const InputBlob&) = delete;
  InputBlob& operator=(const InputBlob&) = delete;

  ::DATA_BLOB* get() { return &blob_; }

 private:
  std::vector<BYTE> copy_;
  ::DATA_BLOB blob_{};
};

// Read at once after the failing call: the code is the calling thread's.
[[noreturn]] void raise_last_error() {
  const DWORD code = GetLastError();
  throw std::system_error(static_cast<int>(code), dpapi_error_category());
}

std::string take_output(::DATA_BLOB& out) {
  DATA_BLOB blob;
  blob.cbData = out.cbData;
  blob.pbData = out.pbData;
  out.pbData = nullptr;
  return getData(blob);
}

}  // namespace

std::string getData(DATA_BLOB& blobOut) {
  struct Release {
    DATA_BLOB& blob;
    ~Release() {
      if (blob.pbData == nullptr) return;
      SecureZeroMemory(blob.pbData, blob.cbData);
      LocalFree(blob.pbData);
      blob.pbData = nullptr;
    }
  } release{blobOut};
  return std::string(reinterpret_cast<const char*>(blobOut.pbData), blobOut.cbData);
}

std::string Win32CryptProtectData(std::string_view plainText, std::string_view entropy,
                                  std::string_view level) {
  if (plainText.size() > MAXDWORD || entropy.size() > MAXDWORD) {
    throw std::system_error(ERROR_INVALID_PARAMETER, dpapi_error_category());
  }
  InputBlob in(plainText);
  InputBlob entropy_blob(entropy);
  const std::wstring description(DESCRIPTION.begin(), DESCRIPTION.end());
  ::DATA_BLOB out{};
  if (!CryptProtectData(in.get(), description.c_str(),
                        entropy.empty() ? nullptr : entropy_blob.get(), nullptr, nullptr,
                        protect_flags(level), &out)) {
    raise_last_error();
  }
  return take_output(out);
}

std::string Win32CryptUnprotectData(std::string_view cipherText, std::string_view entropy) {
  if (cipherText.size() > MAXDWORD || entropy.size() > MAXDWORD) {
    throw std::system_error(ERROR_INVALID_PARAMETER, dpapi_error_category());
  }
  InputBlob in(cipherText);
  InputBlob entropy_blob(entropy);
  ::DATA_BLOB out{};
  if (!CryptUnprotectData(in.get(), nullptr, entropy_blob.get(), nullptr, nullptr, UNPROTECT_FLAGS,
                          &out)) {
    raise_last_error();
  }
  return take_output(out);
}

// The system's codes with the system's text in UTF-8: the C++ library's
// system category would give the text in the ANSI code page.
const std::error_category& dpapi_error_category() {
  return win_system::system_error_category();
}

}  // namespace quillon::win_dpapi
