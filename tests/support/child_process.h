// A helper program run as a child process by a test: its standard input and
// output are pipes to the test, every wait is bounded, and the child is
// killed when the object goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillon::testing {

class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  std::int64_t pid() const { return pid_; }
  // The next line of output without its line end; throws std::runtime_error
  // when none comes in time or the output ends.
  std::string read_line(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void write_line(const std::string& line);
  // Ends the child at once, without giving it a chance to clean up.
  void kill_hard();
  // The exit status (on POSIX the negated signal number for a signal);
  // throws std::runtime_error when the child has not ended in time.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  std::int64_t pid_ = 0;
  std::intptr_t process_ = 0;  // Windows: the process handle
  std::intptr_t in_ = -1;      // write end of the child's standard input
  std::intptr_t out_ = -1;     // read end of the child's standard output
  std::string buffered_;
  bool waited_ = false;
  int status_ = 0;
};

// The helper program quillon_test_child, built beside the test binaries.
std::filesystem::path test_child_program();

}  // namespace quillon::testing
