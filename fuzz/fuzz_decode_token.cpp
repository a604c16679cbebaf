// Reads arbitrary text as a registration token: it must either give a value
// or fail with a TokenDecodeError, never crash, hang or exhaust the stack.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common_lib/utils/common_utils_token.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    (void)quillon::decode_token(text);
  } catch (const quillon::TokenDecodeError&) {
  }
  return 0;
}
