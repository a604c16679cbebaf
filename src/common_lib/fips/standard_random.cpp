/*
 * Supplies two sources for RandomGenerator: a seedable Mersenne Twister whose engine is guarded by
 * a lock, and a stateless one that asks the operating system for fresh bytes on each draw. Both
 * build k-bit draws alike, from whole bytes with the surplus bits shifted out.
 */
#include "common_lib/fips/standard_random.h"

#include <array>
#include <cstddef>
#include <sstream>
#include <vector>

#include "common_lib/fips/fips_random.h"
#include "common_lib/fips/os_random.h"

namespace quillon {

MersenneRandom::MersenneRandom() {
  // Seeds from the operating system; inside the constructor the virtual reseed resolves to this
  // class's own.
  seed();
}

double MersenneRandom::random() {
  std::lock_guard lock(lock_);
  return static_cast<double>(engine_() >> (64 - BPF)) * RECIP_BPF;
}

BigUint MersenneRandom::draw_bits(std::int64_t k) {
  const auto n = static_cast<std::size_t>((k + 7) / 8);
  std::vector<std::uint8_t> bytes(n);
  {
    std::lock_guard lock(lock_);
    // Each engine word yields up to eight bytes, lowest first; unused bytes of the last word are
    // dropped.
    for (std::size_t i = 0; i < n; i += 8) {
      std::uint64_t word = engine_();
      for (std::size_t j = i; j < n && j < i + 8; ++j, word >>= 8) {
        bytes[j] = static_cast<std::uint8_t>(word);
      }
    }
  }
  // For k = 10 two bytes are drawn and 16 - 10 = 6 bits shifted out, leaving a value below 1024.
  return BigUint::from_big_endian(bytes).shifted_right(8 * n - static_cast<std::size_t>(k));
}

void MersenneRandom::reseed(std::optional<std::uint64_t> a, double /*version*/) {
  std::uint64_t value = 0;
  if (a) {
    value = *a;
  } else {
    std::array<std::uint8_t, sizeof value> fresh{};
    // Read before locking, so a failure here leaves the engine as it was.
    os_random_bytes(fresh);
    for (std::uint8_t b : fresh) value = (value << 8) | b;
  }
  std::lock_guard lock(lock_);
  engine_.seed(value);
}

RandomGenerator::State MersenneRandom::getstate() const {
  std::ostringstream out;
  std::lock_guard lock(lock_);
  out << engine_;
  return out.str();
}

void MersenneRandom::setstate(const State& state) {
  std::istringstream in(state);
  // Parsed into a separate engine, so a malformed text leaves the current state untouched.
  std::mt19937_64 restored;
  in >> restored;
  if (in.fail()) throw std::invalid_argument("state is not a saved generator state");
  std::lock_guard lock(lock_);
  engine_ = restored;
}

void MersenneRandom::jumpahead(std::uint64_t n) {
  std::lock_guard lock(lock_);
  // Skips n engine words: one random() uses one word, a bit draw one per started 64 bits.
  engine_.discard(n);
}

double SystemRandom::random() {
  std::array<std::uint8_t, 7> bytes{};
  os_random_bytes(bytes);
  std::uint64_t value = 0;
  for (std::uint8_t b : bytes) value = (value << 8) | b;
  // Seven bytes hold 56 bits; dropping three leaves 53, the precision of a double.
  return static_cast<double>(value >> 3) * RECIP_BPF;
}

BigUint SystemRandom::draw_bits(std::int64_t k) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>((k + 7) / 8));
  os_random_bytes(bytes);
  return BigUint::from_big_endian(bytes).shifted_right(8 * bytes.size() -
                                                       static_cast<std::size_t>(k));
}

void SystemRandom::reseed(std::optional<std::uint64_t> /*a*/, double /*version*/) {}

RandomGenerator::State SystemRandom::getstate() const {
  throw NotImplementedError("System entropy source does not have state.");
}

void SystemRandom::setstate(const State& /*state*/) {
  throw NotImplementedError("System entropy source does not have state.");
}

void SystemRandom::jumpahead(std::uint64_t /*n*/) {}

}  // namespace quillon
