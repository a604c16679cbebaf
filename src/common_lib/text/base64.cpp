#include "common_lib/text/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstddef>

namespace quillon::base64 {

namespace {

constexpr std::array<signed char, 256> make_b64_table() {
  std::array<signed char, 256> table{};
  for (auto& entry : table) entry = -1;
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  }
  return table;
}
constexpr auto B64_TABLE = make_b64_table();

}  // namespace

std::string b64encode(std::string_view bytes) {
  std::string text;
  while (!bytes.empty()) {
    // Whole groups per slice, so that slices join without filling between.
    const std::size_t slice = std::min(bytes.size(), std::size_t{3} << 28);
    const std::size_t start = text.size();
    text.resize(start + 4 * ((slice + 2) / 3) + 1);
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data() + start),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(slice));
    text.resize(start + static_cast<std::size_t>(written));
    bytes.remove_prefix(slice);
  }
  return text;
}

std::string urlsafe_b64encode(std::string_view bytes) {
  std::string text = b64encode(bytes);
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

std::string b64decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  unsigned left = 0;  // bits of the group not yet written out
  int group_pos = 0;  // data characters of the current group seen so far
  int pads = 0;
  for (const char c : text) {
    if (c == '=') {
      // Filling counts only after two data characters; once it completes
      // the group, the text ends there.
      if (group_pos >= 2 && group_pos + ++pads >= 4) return out;
      continue;
    }
    const int signed_value = B64_TABLE[static_cast<unsigned char>(c)];
    if (signed_value < 0) continue;
    const auto value = static_cast<unsigned>(signed_value);
    pads = 0;
    switch (group_pos) {
      case 0:
        left = value;
        break;
      case 1:
        out.push_back(static_cast<char>((left << 2) | (value >> 4)));
        left = value & 0x0f;
        break;
      case 2:
        out.push_back(static_cast<char>((left << 4) | (value >> 2)));
        left = value & 0x03;
        break;
      default:
        out.push_back(static_cast<char>((left << 6) | value));
        left = 0;
        break;
    }
    group_pos = (group_pos + 1) % 4;
  }
  if (group_pos != 0) throw Base64Error("incorrect Base64 filling");
  return out;
}

}  // namespace quillon::base64
