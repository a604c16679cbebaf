#include "common_lib/text/body_excerpt.h"

namespace quillon {

std::string body_excerpt(std::string_view body, std::span<const std::string> secrets) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(BODY_EXCERPT_BYTES + 32);
  std::size_t at = 0;
  // Secrets are matched where they start, byte by byte, so a secret is
  // either shown as "***" whole or not reached at all: it is never cut in
  // half at the end of the excerpt.
  while (at < body.size() && out.size() < BODY_EXCERPT_BYTES) {
    const std::string_view rest = body.substr(at);
    std::size_t masked = 0;  // the longest secret that starts here
    for (const std::string& secret : secrets) {
      if (secret.size() > masked && rest.starts_with(secret)) masked = secret.size();
    }
    if (masked > 0) {
      out += "***";
      at += masked;
      continue;
    }
    const auto c = static_cast<unsigned char>(body[at++]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  if (at < body.size()) out += "...(" + std::to_string(body.size()) + " bytes)";
  return out;
}

}  // namespace quillon
