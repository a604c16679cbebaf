// A development stand-in for the macOS keychain on machines without one.
// Items live in one file readable by its owner only:
// $QUILLON_KEYCHAIN_STANDIN_FILE when set, otherwise "keychain_standin" in the
// application data folder. Each line holds one item as four hexadecimal
// fields: keychain, account, key and value. A store rewrites the file whole
// and atomically; two processes storing at the same moment may lose one of
// the two updates, which a development keychain can live with.
#include <openssl/crypto.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "common_lib/base/exit_request.h"
#include "common_lib/config/common_params.h"
#include "common_lib/protect/keychainAPI.h"
#include "common_lib/protect/secret_file.h"
#include "common_lib/text/pytext.h"

namespace quillon::standin {

namespace {

using keychainAPI::KeychainError;

struct Item {
  std::string keychain;
  std::string account;
  std::string key;
  std::string value;
};

// Holds the items read from the file and cleanses the values when done.
struct Items {
  std::vector<Item> list;
  ~Items() {
    for (Item& item : list) OPENSSL_cleanse(item.value.data(), item.value.size());
  }
};

std::filesystem::path keychain_file() {
  if (const char* file = std::getenv("QUILLON_KEYCHAIN_STANDIN_FILE"); file && *file) return file;
  return APPLICATION_DATA_SAVE_PATH() / "keychain_standin";
}

std::string from_hex(std::string_view hex) {
  auto bytes = pytext::unhex(hex);
  if (!bytes) throw KeychainError("keychain stand-in file is damaged");
  return std::move(*bytes);
}

Item parse_line(std::string_view line) {
  std::string fields[4];
  for (int i = 0; i < 4; ++i) {
    const std::size_t end = i < 3 ? line.find(' ') : line.size();
    if (end == std::string_view::npos) throw KeychainError("keychain stand-in file is damaged");
    fields[i] = from_hex(line.substr(0, end));
    line.remove_prefix(i < 3 ? end + 1 : end);
  }
  return Item{fields[0], fields[1], fields[2], fields[3]};
}

void load(Items& items) {
  std::optional<std::string> content;
  try {
    content = secret_file::read(keychain_file());
  } catch (const ExitRequest&) {
    throw;
  } catch (const std::exception& e) {
    throw KeychainError(std::string("cannot read the keychain stand-in: ") + e.what());
  }
  if (!content) return;
  std::string_view rest = *content;
  try {
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      if (end == std::string_view::npos) throw KeychainError("keychain stand-in file is damaged");
      items.list.push_back(parse_line(rest.substr(0, end)));
      rest.remove_prefix(end + 1);
    }
  } catch (...) {
    OPENSSL_cleanse(content->data(), content->size());
    throw;
  }
  OPENSSL_cleanse(content->data(), content->size());
}

void append_item(std::string& content, std::string_view keychain, std::string_view account,
                 std::string_view key, std::string_view value) {
  pytext::append_hex(content, keychain);
  content.push_back(' ');
  pytext::append_hex(content, account);
  content.push_back(' ');
  pytext::append_hex(content, key);
  content.push_back(' ');
  pytext::append_hex(content, value);
  content.push_back('\n');
}

bool matches(const Item& item, std::string_view keychain, std::string_view account,
             std::string_view key) {
  return item.keychain == keychain && item.account == account && item.key == key;
}

}  // namespace

}  // namespace quillon::standin

namespace quillon::keychainAPI {

void StoreKeychainItem(std::string_view keychain, std::string_view account, std::string_view key,
                       std::string_view value) {
  standin::Items items;
  standin::load(items);
  std::string content;
  for (const standin::Item& item : items.list) {
    if (standin::matches(item, keychain, account, key)) continue;
    standin::append_item(content, item.keychain, item.account, item.key, item.value);
  }
  standin::append_item(content, keychain, account, key, value);
  try {
    secret_file::replace(standin::keychain_file(), content);
  } catch (const ExitRequest&) {
    throw;
  } catch (const std::exception& e) {
    OPENSSL_cleanse(content.data(), content.size());
    throw KeychainError(std::string("cannot write the keychain stand-in: ") + e.what());
  }
  OPENSSL_cleanse(content.data(), content.size());
}

std::string GetKeychainItem(std::string_view keychain, std::string_view account,
                            std::string_view key) {
  standin::Items items;
  standin::load(items);
  for (const standin::Item& item : items.list) {
    if (standin::matches(item, keychain, account, key)) return item.value;
  }
  throw KeychainError("the keychain item does not exist");
}

}  // namespace quillon::keychainAPI
