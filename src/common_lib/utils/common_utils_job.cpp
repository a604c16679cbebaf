// Job utilities: progress in percent.
#include "common_lib/utils/common_utils_job.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "common_lib/text/pytext.h"

namespace quillon {

namespace {

__extension__ typedef unsigned __int128 Wide;

int bit_length(Wide value) {
  int bits = 0;
  for (auto high = static_cast<std::uint64_t>(value >> 64); high != 0; high >>= 1) ++bits;
  if (bits > 0) return bits + 64;
  for (auto low = static_cast<std::uint64_t>(value); low != 0; low >>= 1) ++bits;
  return bits;
}

// a / b rounded once to the nearest double, ties to even, as Python divides
// whole numbers; converting each to double first would round twice beyond
// 2^53. b != 0.
double exact_divide(std::int64_t a, std::int64_t b) {
  const bool negative = (a < 0) != (b < 0);
  const auto magnitude_of = [](std::int64_t v) {
    const auto bits = static_cast<std::uint64_t>(v);
    return Wide(v < 0 ? 0 - bits : bits);
  };
  const Wide ua = magnitude_of(a);
  const Wide ub = magnitude_of(b);
  if (ua == 0) return negative ? -0.0 : 0.0;
  // The dividend scaled to 127 bits gives a quotient of at least 63 bits:
  // enough for 53 bits, a rounding bit and the rest.
  const int scale = 127 - bit_length(ua);
  const Wide numerator = ua << scale;
  const Wide quotient = numerator / ub;
  const bool inexact = numerator % ub != 0;
  const int drop = bit_length(quotient) - 53;
  Wide mantissa = quotient >> drop;
  const Wide rest = quotient & ((Wide(1) << drop) - 1);
  const Wide half = Wide(1) << (drop - 1);
  if (rest > half || (rest == half && (inexact || (mantissa & 1) != 0))) ++mantissa;
  const double magnitude =
      std::ldexp(static_cast<double>(static_cast<std::uint64_t>(mantissa)), drop - scale);
  return negative ? -magnitude : magnitude;
}

// round(x, 2): the decimal nearest to the exact binary value, ties to even,
// read back as a double.
double round_two_places(double x) {
  if (!std::isfinite(x)) return x;
  char text[std::numeric_limits<double>::max_exponent10 + 8];
  const auto written = std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, 2);
  if (written.ec != std::errc()) throw std::runtime_error("cannot round the percentage");
  double rounded = 0;
  std::from_chars(text, written.ptr, rounded);
  return rounded;
}

}  // namespace

double CompletionPercentage::value() const {
  if (const auto* whole = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*whole);
  return std::get<double>(value_);
}

std::string CompletionPercentage::text() const {
  if (const auto* whole = std::get_if<std::int64_t>(&value_)) return std::to_string(*whole);
  return pytext::float_repr(std::get<double>(value_));
}

CompletionPercentage job_completion_percentage(double downloaded_data, double total_data_size) {
  if (total_data_size < 0) return CompletionPercentage::whole(0);
  if (total_data_size == 0) return CompletionPercentage::whole(100);
  return CompletionPercentage::fraction(round_two_places(downloaded_data / total_data_size * 100));
}

CompletionPercentage job_completion_percentage(std::int64_t downloaded_data,
                                               std::int64_t total_data_size) {
  if (total_data_size < 0) return CompletionPercentage::whole(0);
  if (total_data_size == 0) return CompletionPercentage::whole(100);
  return CompletionPercentage::fraction(
      round_two_places(exact_divide(downloaded_data, total_data_size) * 100));
}

}  // namespace quillon
