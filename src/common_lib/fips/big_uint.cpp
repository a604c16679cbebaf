/*
 * Stores a number as 64-bit limbs, least significant first, with zero as an empty list. Results
 * are trimmed before they are returned, because equality, ordering, bit_length and fits_u64 take
 * the limb count as a measure of the value. A zero limb left on top would make equal numbers
 * compare unequal.
 */
#include "common_lib/fips/big_uint.h"

#include <bit>
#include <stdexcept>

#include "common_lib/text/pytext.h"

namespace quillon {

BigUint BigUint::from_u64(std::uint64_t value) {
  BigUint n;
  n.limbs_.push_back(value);
  n.trim();
  return n;
}

BigUint BigUint::from_big_endian(std::span<const std::uint8_t> bytes) {
  BigUint n;
  n.limbs_.assign((bytes.size() + 7) / 8, 0);
  std::size_t shift = 0;
  // Walks from the last byte: for {0x01, 0x02}, 0x02 lands at shift 0 and 0x01 at shift 8, giving
  // 0x102.
  for (std::size_t i = bytes.size(); i-- > 0; shift += 8) {
    n.limbs_[shift / 64] |= std::uint64_t{bytes[i]} << (shift % 64);
  }
  n.trim();
  return n;
}

BigUint BigUint::shifted_right(std::size_t bits) const {
  const std::size_t words = bits / 64;
  const unsigned rest = static_cast<unsigned>(bits % 64);
  BigUint n;
  if (words >= limbs_.size()) return n;
  n.limbs_.assign(limbs_.begin() + static_cast<std::ptrdiff_t>(words), limbs_.end());
  // A rest of 0 must skip the loop, since shifting a 64-bit limb left by 64 is undefined.
  if (rest != 0) {
    for (std::size_t i = 0; i < n.limbs_.size(); ++i) {
      const std::uint64_t high = i + 1 < n.limbs_.size() ? n.limbs_[i + 1] << (64 - rest) : 0;
      n.limbs_[i] = (n.limbs_[i] >> rest) | high;
    }
  }
  n.trim();
  return n;
}

std::size_t BigUint::bit_length() const {
  if (limbs_.empty()) return 0;
  return 64 * (limbs_.size() - 1) + static_cast<std::size_t>(std::bit_width(limbs_.back()));
}

std::uint64_t BigUint::to_u64() const {
  if (!fits_u64()) throw std::overflow_error("integer too large for 64 bits");
  return limbs_.empty() ? 0 : limbs_.front();
}

std::string BigUint::to_hex() const {
  std::string text;
  for (std::size_t i = limbs_.size(); i-- > 0;) {
    for (int nibble = 15; nibble >= 0; --nibble) {
      const char digit = pytext::hex_digit(static_cast<unsigned>(limbs_[i] >> (4 * nibble)) & 0xF);
      if (text.empty() && digit == '0') continue;
      text.push_back(digit);
    }
  }
  return text.empty() ? "0" : text;
}

std::strong_ordering operator<=>(const BigUint& a, const BigUint& b) {
  // With no zero limb on top, more limbs means a larger value; equal counts are decided by the
  // highest limb that differs.
  if (a.limbs_.size() != b.limbs_.size()) return a.limbs_.size() <=> b.limbs_.size();
  for (std::size_t i = a.limbs_.size(); i-- > 0;) {
    if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] <=> b.limbs_[i];
  }
  return std::strong_ordering::equal;
}

void BigUint::trim() {
  while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
}

}  // namespace quillon
