// Feeds outside bytes to the envelope reader: the lenient Base64 decoder, the
// record reader, the whole opening under a fixed key, and the reading of a
// decrypted block (zlib stream and inner record), which a tag would otherwise
// keep the fuzzer from reaching.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common_lib/protect/encription_lib.h"
#include "common_lib/text/base64.h"

using namespace quillon::encription_lib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    quillon::base64::b64decode(input);
  } catch (const quillon::base64::Base64Error&) {
  }
  try {
    read_envelope(input);
  } catch (const EnvelopeError&) {
  }
  try {
    CipherGCM::decrypt(input, "0123456789ABCDEF");
  } catch (const EnvelopeError&) {
  }
  try {
    open_block(input);
  } catch (const EnvelopeError&) {
  }
  return 0;
}
