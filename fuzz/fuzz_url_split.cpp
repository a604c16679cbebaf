// Splits and validates arbitrary text as a proxy URL: it must either pass or
// fail with a ProxyUrlError, never crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common_lib/net/common_utils_proxy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)quillon::split_url(text);
  try {
    (void)quillon::parse_and_validate_url(text);
  } catch (const quillon::ProxyUrlError&) {
  }
  return 0;
}
