// The keychain through Apple's Security framework. The item is a generic
// password in the keychain file named by the caller (the system keychain):
// its service is the caller's account (the bundle identifier) and its account
// is the caller's key. Storing over an existing item replaces its value.
//
// The file-based keychain calls are the ones that address a keychain by its
// path; Apple marks them deprecated, so the warning is silenced here only.
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>
#include <openssl/crypto.h>

#include <climits>
#include <string>

#include "common_lib/keychainAPI.h"

#pragma clang diagnostic ignored "-Wdeprecated-declarations"

namespace quillon::keychainAPI {

namespace {

[[noreturn]] void raise_status(const char* what, OSStatus status) {
  throw KeychainError(std::string(what) + " (OSStatus " + std::to_string(status) + ")");
}

UInt32 length_of(std::string_view bytes) {
  if (bytes.size() > UINT32_MAX) throw KeychainError("keychain field too long");
  return static_cast<UInt32>(bytes.size());
}

// An opened keychain file, released when done.
class Keychain {
 public:
  explicit Keychain(std::string_view path) {
    const std::string file(path);
    const OSStatus status = SecKeychainOpen(file.c_str(), &ref_);
    if (status != errSecSuccess) raise_status("cannot open the keychain", status);
  }
  ~Keychain() {
    if (ref_ != nullptr) CFRelease(ref_);
  }
  Keychain(const Keychain&) = delete;
  Keychain& operator=(const Keychain&) = delete;
  SecKeychainRef get() const { return ref_; }

 private:
  SecKeychainRef ref_ = nullptr;
};

// A found item and its password bytes, both released (the bytes cleansed) when done.
struct Found {
  SecKeychainItemRef item = nullptr;
  UInt32 size = 0;
  void* data = nullptr;
  ~Found() {
    if (data != nullptr) {
      OPENSSL_cleanse(data, size);
      SecKeychainItemFreeContent(nullptr, data);
    }
    if (item != nullptr) CFRelease(item);
  }
};

OSStatus find(const Keychain& keychain, std::string_view account, std::string_view key,
              Found& found) {
  return SecKeychainFindGenericPassword(keychain.get(), length_of(account), account.data(),
                                        length_of(key), key.data(), &found.size, &found.data,
                                        &found.item);
}

}  // namespace

void StoreKeychainItem(std::string_view keychain, std::string_view account, std::string_view key,
                       std::string_view value) {
  const Keychain opened(keychain);
  Found found;
  OSStatus status = find(opened, account, key, found);
  if (status == errSecSuccess) {
    status =
        SecKeychainItemModifyAttributesAndData(found.item, nullptr, length_of(value), value.data());
  } else if (status == errSecItemNotFound) {
    status = SecKeychainAddGenericPassword(opened.get(), length_of(account), account.data(),
                                           length_of(key), key.data(), length_of(value),
                                           value.data(), nullptr);
  }
  if (status != errSecSuccess) raise_status("cannot store the keychain item", status);
}

std::string GetKeychainItem(std::string_view keychain, std::string_view account,
                            std::string_view key) {
  const Keychain opened(keychain);
  Found found;
  const OSStatus status = find(opened, account, key, found);
  if (status == errSecItemNotFound) throw KeychainError("the keychain item does not exist");
  if (status != errSecSuccess) raise_status("cannot read the keychain item", status);
  return std::string(static_cast<const char*>(found.data), found.size);
}

}  // namespace quillon::keychainAPI
