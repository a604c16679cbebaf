// The reduction of one wmic answer to its value, apart from the commands so
// that it can be fuzzed on its own.
#include "common_lib/text/pytext.h"
#include "common_lib/utils/common_utils_host.h"

namespace quillon {

std::optional<std::string> wmic_value(std::string_view output) {
  if (!pytext::is_utf8(output)) return std::nullopt;
  const std::size_t first = output.find('\n');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t end = output.find('\n', first + 1);
  const std::string_view piece =
      output.substr(first + 1, end == std::string_view::npos ? end : end - first - 1);
  return std::string(pytext::strip(piece));
}

}  // namespace quillon
