// Progress in percent against Python's own round() on generated inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common_lib/host/internal/process.h"
#include "common_lib/utils/common_utils_job.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

// Whole counts of many sizes, and floats, rounded by Python and by us.
TEST(JobCompletionPercentagePython, AgreesWithPythonRound) {
  std::mt19937_64 random(20261216);
  std::vector<std::pair<std::int64_t, std::int64_t>> whole;
  for (int i = 0; i < 3000; ++i) {
    const int dbits = static_cast<int>(random() % 63);
    const int tbits = static_cast<int>(random() % 63);
    auto draw = [&](int bits) {
      return static_cast<std::int64_t>(random() >> (64 - bits - 1) >> 1) + 1;
    };
    whole.emplace_back(draw(dbits) - (i % 7 == 0 ? draw(dbits) * 2 : 0), draw(tbits));
  }
  for (std::int64_t t = 1; t <= 64; ++t) {
    for (std::int64_t d = 0; d <= 2 * t; ++d) whole.emplace_back(d, t);
  }
  std::vector<std::pair<double, double>> fractional;
  std::uniform_real_distribution<double> size(0.0, 1e7);
  for (int i = 0; i < 2000; ++i) fractional.emplace_back(size(random), size(random));

  std::ostringstream script;
  script << "import sys\nfor line in open(sys.argv[1]).read().split():\n"
            "    d, t = line.split(',')\n"
            "    d = float.fromhex(d) if 'p' in d else int(d)\n"
            "    t = float.fromhex(t) if 'p' in t else int(t)\n"
            "    print(repr(round(d / t * 100, 2)))\n";
  std::ostringstream input;
  for (const auto& [d, t] : whole) input << d << ',' << t << '\n';
  char hex[64];
  for (const auto& [d, t] : fractional) {
    std::snprintf(hex, sizeof hex, "%a,", d);
    input << hex;
    std::snprintf(hex, sizeof hex, "%a", t);
    input << hex << '\n';
  }
  // The command's standard input is the null device: the pairs go in a file.
  const quillon::testing::TempDir dir;
  const auto pairs = dir.write("pairs", input.str());
  const auto result =
      process::run({QUILLON_PYTHON3, "-c", script.str(), pairs.string()}, std::chrono::seconds(60));
  ASSERT_EQ(result.status, 0);
  std::istringstream lines(result.output);
  std::string expected;
  for (const auto& [d, t] : whole) {
    ASSERT_TRUE(std::getline(lines, expected));
    EXPECT_EQ(job_completion_percentage(d, t).text(), expected) << d << "/" << t;
  }
  for (const auto& [d, t] : fractional) {
    ASSERT_TRUE(std::getline(lines, expected));
    EXPECT_EQ(job_completion_percentage(d, t).text(), expected) << d << "/" << t;
  }
}

}  // namespace
}  // namespace quillon
