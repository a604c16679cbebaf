/// A non-negative integer of any size: what a draw of k random bits gives
/// when k exceeds the 64 bits of a machine word.
/// @file
/// @brief BigUint, the result of a draw of random bits.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quillon {

/// A non-negative integer of any size: what a draw of k random bits gives when
/// k exceeds the 64 bits of a machine word.
/// A value type: copies are independent; const members may be called from
/// several threads at once.
class BigUint {
 public:
  /// Zero.
  BigUint() = default;  // zero
  /// The value of a machine word.
  static BigUint from_u64(std::uint64_t value);
  /// Reads the bytes as one unsigned integer, most significant byte first.
  static BigUint from_big_endian(std::span<const std::uint8_t> bytes);

  /// The value divided by 2 to the power bits.
  BigUint shifted_right(std::size_t bits) const;
  /// The number of bits needed to write the value; 0 for zero.
  std::size_t bit_length() const;
  /// True when to_u64() does not throw.
  bool fits_u64() const { return limbs_.size() <= 1; }
  /// The value as a machine word; std::overflow_error when it does not fit.
  std::uint64_t to_u64() const;
  /// Lower-case hexadecimal without leading zeros ("0" for zero).
  std::string to_hex() const;

  /// Equal values.
  friend bool operator==(const BigUint&, const BigUint&) = default;
  /// Orders by value.
  friend std::strong_ordering operator<=>(const BigUint& a, const BigUint& b);

 private:
  void trim();
  std::vector<std::uint64_t> limbs_;  // least significant first, no zero on top
};

}  // namespace quillon
