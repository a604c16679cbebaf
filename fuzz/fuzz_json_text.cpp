// Feeds arbitrary bytes to the JSON reader. Whatever it accepts must be
// written as JSON text that reads back to a value written the same way, and
// its str() must not fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common_lib/text/json_text.h"
#include "common_lib/text/pytext.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::ordered_json value;
  try {
    value = quillon::json_loads(text);
  } catch (const nlohmann::json::parse_error&) {
    return 0;
  }
  const std::string written = quillon::json_text(value);
  if (quillon::json_text(quillon::json_loads(written)) != written) std::abort();
  (void)quillon::pytext::str(value);
  return 0;
}
