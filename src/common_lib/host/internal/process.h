// Running a command and collecting its standard output, and sending the
// termination signal. One implementation file per operating system.
//
// A command runs with its standard input and standard error on the null
// device; its standard output is captured as bytes. A program named without
// a folder is looked up in the system's own program folders only (on
// Windows the system folder and its wbem subfolder, elsewhere /usr/bin, /bin,
// /usr/sbin and /sbin), never in the current folder or the PATH of the
// caller, and the shell runs with that fixed PATH.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillon::process {

struct Result {
  std::string output;  // standard output, byte for byte
  int status = 0;      // exit status; on POSIX the negated signal number when a signal ended it
};

// Bounds a command: when it has not ended in time it is killed and
// TimeoutError is thrown. Without a bound a command may block the caller
// for as long as it runs.
using Timeout = std::optional<std::chrono::milliseconds>;

class TimeoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command that ended with a status other than 0.
class CalledProcessError : public std::runtime_error {
 public:
  CalledProcessError(const std::string& command, Result result);
  const Result& result() const { return result_; }

 private:
  Result result_;
};

// Runs argv[0] with the further arguments, without a shell. A command that
// cannot start throws std::system_error.
Result run(const std::vector<std::string>& argv, Timeout timeout = std::nullopt);

// Runs a command line through the system's shell (/bin/sh -c on POSIX,
// cmd.exe /c on Windows).
Result run_shell(const std::string& command, Timeout timeout = std::nullopt);

// run, and CalledProcessError unless the status is 0.
std::string check_output(const std::vector<std::string>& argv, Timeout timeout = std::nullopt);

// Sends the termination signal: SIGTERM on POSIX; on Windows the process
// ends at once with exit code 15. A process that does not exist or may not
// be signalled throws std::system_error; an id that names no single process
// (0 or below, or out of range) throws std::invalid_argument.
void terminate(std::int64_t pid);

}  // namespace quillon::process
