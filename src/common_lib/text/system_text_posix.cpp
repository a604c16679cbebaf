// macOS and the other POSIX systems keep their text files in UTF-8.
#include "common_lib/text/pytext.h"
#include "common_lib/text/system_text.h"

namespace quillon::system_text {

std::optional<std::string> to_utf8(std::string_view bytes) {
  if (!pytext::is_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::optional<std::string> from_utf8(std::string_view text) {
  return std::string(text);
}

}  // namespace quillon::system_text
