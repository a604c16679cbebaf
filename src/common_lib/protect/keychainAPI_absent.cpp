// The keychain on a platform that has none. Protection never takes the
// keychain branch there, so these only guard against a call by mistake.
#include "common_lib/protect/keychainAPI.h"

namespace quillon::keychainAPI {

void StoreKeychainItem(std::string_view, std::string_view, std::string_view, std::string_view) {
  throw KeychainError("no keychain on this platform");
}

std::string GetKeychainItem(std::string_view, std::string_view, std::string_view) {
  throw KeychainError("no keychain on this platform");
}

}  // namespace quillon::keychainAPI
