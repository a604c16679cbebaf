// A component's narrow main() on Windows: start_program hands it the
// command line the system holds in UTF-16, as the C runtime gave wmain.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "common_lib/fips/program_start.h"
#include "common_lib/host/win_system.h"

namespace {

TEST(StartProgram, ANarrowMainGetsTheCommandLineOfWmain) {
  // argv of a narrow main is ignored: its ANSI code page loses characters.
  char name[] = "?";
  char* narrow[] = {name, nullptr};
  const std::vector<std::string> args = quillon::start_program(1, narrow);
  std::vector<std::string> expected;
  for (int i = 0; i < __argc; ++i) expected.push_back(quillon::win_system::to_utf8(__wargv[i]));
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(args, expected);
}

}  // namespace
