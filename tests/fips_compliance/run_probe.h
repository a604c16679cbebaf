// Runs a program as a child process and collects its standard output and
// exit status.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quillon::testing {

struct ProbeRun {
  std::string output;
  int status = -1;  // exit status; -1 when the child did not exit normally
};

// env entries are set in the child only; an empty value unsets the variable.
ProbeRun run_probe(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env);

}  // namespace quillon::testing
