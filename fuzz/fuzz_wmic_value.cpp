// Reduces arbitrary bytes as a wmic answer: a value, when there is one, is
// UTF-8 text of one line with no white space at either end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common_lib/text/pytext.h"
#include "common_lib/utils/common_utils_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  const auto value = quillon::wmic_value(output);
  if (!value) return 0;
  if (!quillon::pytext::is_utf8(*value) || value->find('\n') != std::string::npos ||
      quillon::pytext::strip(*value).size() != value->size()) {
    std::abort();
  }
  return 0;
}
