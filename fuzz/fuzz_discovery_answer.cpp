// Reads arbitrary bytes as the directory service's answer: it must either
// give a gateway or fail with a DiscoveryAnswerError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common_lib/cloud/internal/discovery_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto answer = quillon::read_discovery_answer(text);
    (void)quillon::port_text(answer.second);
  } catch (const quillon::DiscoveryAnswerError&) {
  }
  return 0;
}
