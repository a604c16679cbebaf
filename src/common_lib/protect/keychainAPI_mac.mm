// The keychain through Apple's Security framework. The item is a generic
// password in the keychain file named by the caller (the system keychain):
// its service is the caller's account (the bundle identifier) and its account
// is the caller's key. Storing over an existing item replaces its value.
//
// No call may wait for a person: the command-line program and the local
// service run with no one at the screen. User interaction is switched off
// around every call, so a missing right fails at once with the keychain's
// error (errSecInteractionNotAllowed) instead of showing a prompt.
//
// The item is created with an access list that trusts the client's programs,
// not only the one that creates it: the creating program, and those that the
// build setting QUILLON_KEYCHAIN_TRUSTED_PROGRAMS names (paths relative to
// the folder of the running executable, separated by ';'; by default the
// command-line program and the desktop application beside it). The system
// keychain is a keychain file, which has access lists but no access groups.
// An existing item keeps the access list it was created with.
//
// The file-based keychain calls are the ones that address a keychain by its
// path; Apple marks them deprecated, so the warning is silenced here only.
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>
#include <openssl/crypto.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common_lib/base/exit_request.h"
#include "common_lib/host/host_info.h"
#include "common_lib/protect/keychainAPI.h"

#pragma clang diagnostic ignored "-Wdeprecated-declarations"

#ifndef QUILLON_KEYCHAIN_TRUSTED_PROGRAMS
#define QUILLON_KEYCHAIN_TRUSTED_PROGRAMS "QuillonCLI;QuillonClient"
#endif

namespace quillon::keychainAPI {

namespace {

[[noreturn]] void raise_status(const char* what, OSStatus status) {
  throw KeychainError(std::string(what) + " (OSStatus " + std::to_string(status) + ")");
}

UInt32 length_of(std::string_view bytes) {
  if (bytes.size() > UINT32_MAX) throw KeychainError("keychain field too long");
  return static_cast<UInt32>(bytes.size());
}

// Holds one Core Foundation reference and releases it when done.
template <typename Ref>
class Owned {
 public:
  Owned() = default;
  ~Owned() {
    if (ref_ != nullptr) CFRelease(ref_);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Ref get() const { return ref_; }
  Ref* out() { return &ref_; }

 private:
  Ref ref_ = nullptr;
};

// Keychain calls without prompts, one at a time: the switch is the process's,
// so it is turned off and back only under a lock of this unit.
class NoUserInteraction {
 public:
  NoUserInteraction() : lock_(mutex()) {
    if (SecKeychainGetUserInteractionAllowed(&saved_) != errSecSuccess) saved_ = true;
    const OSStatus status = SecKeychainSetUserInteractionAllowed(false);
    if (status != errSecSuccess) raise_status("cannot turn keychain prompts off", status);
  }
  ~NoUserInteraction() { SecKeychainSetUserInteractionAllowed(saved_); }
  NoUserInteraction(const NoUserInteraction&) = delete;
  NoUserInteraction& operator=(const NoUserInteraction&) = delete;

 private:
  static std::mutex& mutex() {
    static std::mutex keychain_calls;
    return keychain_calls;
  }

  std::lock_guard<std::mutex> lock_;  // first: held before the switch changes
  Boolean saved_ = true;
};

// An opened keychain file, released when done.
class Keychain {
 public:
  explicit Keychain(std::string_view path) {
    const std::string file(path);
    const OSStatus status = SecKeychainOpen(file.c_str(), keychain_.out());
    if (status != errSecSuccess) raise_status("cannot open the keychain", status);
  }
  SecKeychainRef get() const { return keychain_.get(); }

 private:
  Owned<SecKeychainRef> keychain_;
};

// A found item and, when asked for, its password bytes, both released (the
// bytes cleansed) when done.
struct Found {
  SecKeychainItemRef item = nullptr;
  UInt32 size = 0;
  void* data = nullptr;
  Found() = default;
  Found(const Found&) = delete;
  Found& operator=(const Found&) = delete;
  ~Found() {
    if (data != nullptr) {
      OPENSSL_cleanse(data, size);
      SecKeychainItemFreeContent(nullptr, data);
    }
    if (item != nullptr) CFRelease(item);
  }
};

// Looks the item up; with_password also reads its value.
OSStatus find(const Keychain& keychain, std::string_view account, std::string_view key,
              bool with_password, Found& found) {
  return SecKeychainFindGenericPassword(
      keychain.get(), length_of(account), account.data(), length_of(key), key.data(),
      with_password ? &found.size : nullptr, with_password ? &found.data : nullptr, &found.item);
}

// The programs the item trusts besides the one creating it, as full paths;
// those not installed are left out.
std::vector<std::string> trusted_program_paths() {
  std::vector<std::string> paths;
  std::filesystem::path folder;
  try {
    folder = host::executable_dir();
  } catch (const ExitRequest&) {
    throw;
  } catch (const std::exception&) {
    return paths;
  }
  std::string_view names = QUILLON_KEYCHAIN_TRUSTED_PROGRAMS;
  while (!names.empty()) {
    const std::size_t end = names.find(';');
    const std::string_view name = names.substr(0, end);
    names.remove_prefix(end == std::string_view::npos ? names.size() : end + 1);
    if (name.empty()) continue;
    const std::filesystem::path program = folder / std::filesystem::path(name);
    std::error_code ignored;
    if (std::filesystem::exists(program, ignored)) paths.push_back(program.string());
  }
  return paths;
}

// The access list of a new item: the creating program and the client's
// other programs may use it without a prompt.
void make_access(std::string_view label, Owned<SecAccessRef>& access) {
  Owned<CFMutableArrayRef> trusted;
  *trusted.out() = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
  if (trusted.get() == nullptr) throw KeychainError("cannot build the keychain access list");
  std::vector<std::string> paths = trusted_program_paths();
  OSStatus status = errSecSuccess;
  {
    Owned<SecTrustedApplicationRef> creator;  // nullptr path: the running program
    status = SecTrustedApplicationCreateFromPath(nullptr, creator.out());
    if (status != errSecSuccess)
      raise_status("cannot name this program in the access list", status);
    CFArrayAppendValue(trusted.get(), creator.get());
  }
  for (const std::string& path : paths) {
    Owned<SecTrustedApplicationRef> program;
    if (SecTrustedApplicationCreateFromPath(path.c_str(), program.out()) == errSecSuccess) {
      CFArrayAppendValue(trusted.get(), program.get());
    }
  }
  Owned<CFStringRef> description;
  *description.out() =
      CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(label.data()),
                              static_cast<CFIndex>(label.size()), kCFStringEncodingUTF8, false);
  if (description.get() == nullptr) throw KeychainError("cannot build the keychain access list");
  status = SecAccessCreate(description.get(), trusted.get(), access.out());
  if (status != errSecSuccess) raise_status("cannot build the keychain access list", status);
}

SecKeychainAttribute attribute(SecKeychainAttrType tag, std::string_view bytes) {
  SecKeychainAttribute a;
  a.tag = tag;
  a.length = length_of(bytes);
  a.data = const_cast<char*>(bytes.data());
  return a;
}

OSStatus create(const Keychain& keychain, std::string_view account, std::string_view key,
                std::string_view value) {
  Owned<SecAccessRef> access;
  make_access(key, access);
  SecKeychainAttribute attributes[] = {attribute(kSecServiceItemAttr, account),
                                       attribute(kSecAccountItemAttr, key),
                                       attribute(kSecLabelItemAttr, key)};
  SecKeychainAttributeList list;
  list.count = static_cast<UInt32>(sizeof attributes / sizeof attributes[0]);
  list.attr = attributes;
  Owned<SecKeychainItemRef> item;
  return SecKeychainItemCreateFromContent(kSecGenericPasswordItemClass, &list, length_of(value),
                                          value.data(), keychain.get(), access.get(), item.out());
}

}  // namespace

void StoreKeychainItem(std::string_view keychain, std::string_view account, std::string_view key,
                       std::string_view value) {
  const NoUserInteraction no_prompts;
  const Keychain opened(keychain);
  Found found;
  OSStatus status = find(opened, account, key, false, found);
  if (status == errSecSuccess) {
    status =
        SecKeychainItemModifyAttributesAndData(found.item, nullptr, length_of(value), value.data());
  } else if (status == errSecItemNotFound) {
    status = create(opened, account, key, value);
  }
  if (status != errSecSuccess) raise_status("cannot store the keychain item", status);
}

std::string GetKeychainItem(std::string_view keychain, std::string_view account,
                            std::string_view key) {
  const NoUserInteraction no_prompts;
  const Keychain opened(keychain);
  Found found;
  const OSStatus status = find(opened, account, key, true, found);
  if (status == errSecItemNotFound) throw KeychainError("the keychain item does not exist");
  if (status != errSecSuccess) raise_status("cannot read the keychain item", status);
  return std::string(static_cast<const char*>(found.data), found.size);
}

}  // namespace quillon::keychainAPI
