#include <string>

#include "common_lib/common_utils.h"
#include "common_lib/encription_lib.h"

namespace quillon {

namespace {
// Deeper than any registration token needs; a deeper one could exhaust the
// stack when its value is copied or destroyed.
constexpr int kMaxTokenDepth = 64;

bool nested_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}
}  // namespace

nlohmann::ordered_json decode_token(std::string_view token) {
  std::string bytes;
  try {
    bytes = encription_lib::b64decode(token);
  } catch (const std::exception&) {
    throw TokenDecodeError("The token is not Base64 text.");
  }
  // A byte order mark is not JSON; the reader would skip it silently.
  if (bytes.starts_with("\xEF\xBB\xBF")) throw TokenDecodeError("The token is not JSON.");
  if (nested_deeper_than(bytes, kMaxTokenDepth)) throw TokenDecodeError("The token is not JSON.");
  // The JSON reader checks UTF-8 in strings and refuses any other byte
  // outside them; its own messages quote the text, so they are not passed on.
  try {
    return nlohmann::ordered_json::parse(bytes);
  } catch (const nlohmann::json::exception&) {
    throw TokenDecodeError("The token is not UTF-8 JSON text.");
  }
}

}  // namespace quillon
