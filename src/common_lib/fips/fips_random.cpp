/*
 * Turns bytes from a ByteSource into real numbers and big integers. Both kinds of draw go through
 * fill, which takes a result of 1 as success and otherwise throws with OpenSSL's error text.
 * Reseeding feeds operating-system bytes to OpenSSL rather than to the object, which is why there
 * is no state to save or restore.
 */
#include "common_lib/fips/fips_random.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>
#include <string>
#include <vector>

#include "common_lib/base/program_start_guard.h"
#include "common_lib/fips/os_random.h"

namespace quillon {

namespace {

constexpr const char* kNoState = "OpenSSL entropy source does not have state.";
constexpr int kSeedBytes = 32;

std::string openssl_error_text(const char* call) {
  // Reports the oldest queued error and drops the others; with an empty queue the text is just
  // "RAND_bytes failed".
  const unsigned long code = ERR_get_error();
  std::array<char, 256> text{};
  if (code != 0) ERR_error_string_n(code, text.data(), text.size());
  ERR_clear_error();
  return std::string(call) + " failed" + (code != 0 ? std::string(": ") + text.data() : "");
}

}  // namespace

TesselRandom::TesselRandom() : TesselRandom(ByteSource(&RAND_bytes)) {
  require_program_start();
}

TesselRandom::TesselRandom(ByteSource source) : source_(std::move(source)) {
  seed();
}

void TesselRandom::fill(unsigned char* buf, int n) const {
  if (source_(buf, n) != 1) throw OpenSslRandomError(openssl_error_text("RAND_bytes"));
}

double TesselRandom::random() {
  std::array<unsigned char, 7> bytes{};
  fill(bytes.data(), static_cast<int>(bytes.size()));
  std::uint64_t value = 0;
  for (unsigned char b : bytes) value = (value << 8) | b;
  // Seven bytes give 56 bits; dropping 3 leaves 53, which a double holds exactly, so no rounding
  // can lift the result to 1.0.
  return static_cast<double>(value >> 3) * RECIP_BPF;
}

BigUint TesselRandom::draw_bits(std::int64_t k) {
  const std::int64_t n = (k + 7) / 8;  // k is at most MAX_RANDBITS: n fits an int
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
  fill(bytes.data(), static_cast<int>(n));
  // For k = 10, two bytes are drawn and the value is shifted right by 6, leaving exactly 10 bits.
  return BigUint::from_big_endian(bytes).shifted_right(static_cast<std::size_t>(8 * n - k));
}

void TesselRandom::reseed(std::optional<std::uint64_t> /*a*/, double version) {
  std::array<std::uint8_t, kSeedBytes> fresh{};
  // Seed material is cleansed however the reseed ends.
  const struct Cleanse {
    std::array<std::uint8_t, kSeedBytes>& bytes;
    ~Cleanse() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  } cleanse{fresh};
  os_random_bytes(fresh);
  // RAND_add reports nothing itself: a failure shows on the error queue.
  ERR_clear_error();
  RAND_add(fresh.data(), kSeedBytes, version);
  // The queue was emptied just before the call, so an error found here is not a leftover from
  // earlier work.
  if (ERR_peek_error() != 0) throw OpenSslRandomError(openssl_error_text("RAND_add"));
}

RandomGenerator::State TesselRandom::getstate() const {
  throw NotImplementedError(kNoState);
}

void TesselRandom::setstate(const State& /*state*/) {
  throw NotImplementedError(kNoState);
}

void TesselRandom::jumpahead(std::uint64_t /*n*/) {}

TesselRandom& tessel_random() {
  // If the constructor throws, the static stays uninitialised and the next call tries again.
  static TesselRandom instance;
  return instance;
}

}  // namespace quillon
