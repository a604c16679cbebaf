// The client's keychain component: one secret item addressed by keychain,
// account and key. On macOS it is the system keychain; the platform library a
// binary links supplies the implementation.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quillon::keychainAPI {

// A keychain that cannot be read or written, or an item that does not exist.
// The message never carries the item's value.
class KeychainError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Stores value under (keychain, account, key), replacing an earlier value.
// Throws KeychainError on failure.
void StoreKeychainItem(std::string_view keychain, std::string_view account, std::string_view key,
                       std::string_view value);

// The value stored under (keychain, account, key), byte for byte. Throws
// KeychainError when it cannot be read or does not exist.
std::string GetKeychainItem(std::string_view keychain, std::string_view account,
                            std::string_view key);

}  // namespace quillon::keychainAPI
