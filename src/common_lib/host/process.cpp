#include "common_lib/host/internal/process.h"

#include <utility>

namespace quillon::process {

CalledProcessError::CalledProcessError(const std::string& command, Result result)
    : std::runtime_error("Command '" + command + "' returned non-zero exit status " +
                         std::to_string(result.status) + "."),
      result_(std::move(result)) {}

std::string check_output(const std::vector<std::string>& argv, Timeout timeout) {
  Result result = run(argv, timeout);
  if (result.status != 0) {
    std::string command;
    for (const std::string& arg : argv) command += (command.empty() ? "" : " ") + arg;
    throw CalledProcessError(command, std::move(result));
  }
  return std::move(result.output);
}

}  // namespace quillon::process
