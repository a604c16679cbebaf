// Progress in percent: the two special cases are whole numbers, everything
// else a fraction rounded to two places with ties to even.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "common_lib/utils/common_utils_job.h"

namespace quillon {
namespace {

struct PercentCase {
  std::int64_t downloaded;
  std::int64_t total;
  const char* text;  // Python's text of the result
  bool whole;
};

TEST(JobCompletionPercentage, ExpectedValues) {
  const PercentCase cases[] = {
      {5, -1, "0", true},  // ESTIMATING_FLAG
      {5, -2, "0", true},  // NA_FLAG
      {0, 0, "100", true},
      {7, 0, "100", true},
      {1, 3, "33.33", false},
      {2, 3, "66.67", false},
      {3, 3, "100.0", false},
      {4, 3, "133.33", false},
      {0, 5, "0.0", false},
      // Ties on the exact binary value go to the even digit.
      {1, 32, "3.12", false},
      {3, 32, "9.38", false},
      {5, 32, "15.62", false},
      {7, 32, "21.88", false},
      // Whole counts beyond 2^53 are divided exactly, then rounded once.
      {(std::int64_t{1} << 60) + 1, 3, "3.843071682022823e+19", false},
      {std::numeric_limits<std::int64_t>::max(), (std::int64_t{1} << 62) + 1, "200.0", false},
      {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "-100.0",
       false},
  };
  for (const auto& c : cases) {
    const auto got = job_completion_percentage(c.downloaded, c.total);
    EXPECT_EQ(got.text(), c.text) << c.downloaded << "/" << c.total;
    EXPECT_EQ(got.is_whole(), c.whole) << c.downloaded << "/" << c.total;
    const auto as_float =
        job_completion_percentage(static_cast<double>(c.downloaded), static_cast<double>(c.total));
    constexpr std::int64_t exact = std::int64_t{1} << 53;
    if (c.downloaded > -exact && c.downloaded < exact) {
      EXPECT_EQ(as_float, got) << c.downloaded << "/" << c.total;
    }
  }
}

TEST(JobCompletionPercentage, WholeHundredAndFractionHundredStayApart) {
  const auto empty_job = job_completion_percentage(std::int64_t{0}, std::int64_t{0});
  const auto finished = job_completion_percentage(std::int64_t{3}, std::int64_t{3});
  EXPECT_EQ(empty_job.value(), finished.value());
  EXPECT_NE(empty_job, finished);
  EXPECT_EQ(empty_job.text(), "100");
  EXPECT_EQ(finished.text(), "100.0");
}

TEST(JobCompletionPercentage, FloatInputsThatAreNoNumbers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(job_completion_percentage(nan, 3.0).text(), "nan");
  EXPECT_EQ(job_completion_percentage(1.0, nan).text(), "nan");
  EXPECT_EQ(job_completion_percentage(inf, 3.0).text(), "inf");
  EXPECT_EQ(job_completion_percentage(1.0, inf).text(), "0.0");
  EXPECT_EQ(job_completion_percentage(1.0, -inf).text(), "0");
  EXPECT_EQ(job_completion_percentage(1e308, 1e-10).text(), "inf");
  EXPECT_EQ(job_completion_percentage(-1.0, 1e9).text(), "-0.0");
}

}  // namespace
}  // namespace quillon
