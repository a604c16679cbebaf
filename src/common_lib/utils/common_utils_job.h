/// @file
/// The progress of a download job.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace quillon {

/// The progress of a job in percent, as a number that remembers its kind: the
/// whole numbers 0 and 100 for the two special cases, a fraction otherwise,
/// so that a finished job of known size (100.0) reads apart from one of size 0
/// (100).
class CompletionPercentage {
 public:
  /// A whole percentage (0 or 100).
  static CompletionPercentage whole(std::int64_t value) { return CompletionPercentage(value); }
  /// A fractional percentage.
  static CompletionPercentage fraction(double value) { return CompletionPercentage(value); }

  /// True for a whole percentage.
  bool is_whole() const { return std::holds_alternative<std::int64_t>(value_); }
  /// The percentage as a number.
  double value() const;
  /// Python's text of the number: "0", "100", "100.0", "33.33".
  std::string text() const;

  /// Equal kind and value.
  friend bool operator==(const CompletionPercentage&, const CompletionPercentage&) = default;

 private:
  explicit CompletionPercentage(std::variant<std::int64_t, double> value) : value_(value) {}
  std::variant<std::int64_t, double> value_;
};

/// 0 for a total below 0 (ESTIMATING_FLAG, NA_FLAG), 100 for a total of 0,
/// otherwise downloaded / total * 100 rounded to two places, ties to even on
/// the exact binary value. Whole counts are divided exactly, also beyond 2^53.
CompletionPercentage job_completion_percentage(double downloaded_data, double total_data_size);
/// The same for whole byte counts, divided exactly.
CompletionPercentage job_completion_percentage(std::int64_t downloaded_data,
                                               std::int64_t total_data_size);

}  // namespace quillon
