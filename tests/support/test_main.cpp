// The main of every GoogleTest binary: started as every program of the
// client is (program_entry.h), so tests run with OpenSSL as the programs have
// it, without its configuration file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/program_entry.h"

std::string_view quillon::program_name() {
  return "test";
}

int quillon::program_main(const std::vector<std::string>& args) {
  std::vector<std::string> owned = args;
  std::vector<char*> argv;
  for (std::string& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(owned.size());
  ::testing::InitGoogleMock(&argc, argv.data());
  return RUN_ALL_TESTS();
}
