#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include "common_lib/host/internal/process.h"

extern char** environ;

namespace quillon::process {

namespace {

constexpr const char* kSystemFolders[] = {"/usr/bin", "/bin", "/usr/sbin", "/sbin"};
constexpr const char* kSystemPath = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
constexpr const char* kShell = "/bin/sh";

[[noreturn]] void throw_errno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// The program file to start: a name with a folder part as it is, a bare
// name from the system folders.
std::string resolve(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  for (const char* folder : kSystemFolders) {
    std::string candidate = std::string(folder) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw_errno(ENOENT, "cannot start " + program);
}

// The caller's environment with the fixed PATH in place of its own.
std::vector<char*> child_environment() {
  std::vector<char*> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "PATH=", 5) != 0) env.push_back(*entry);
  }
  env.push_back(const_cast<char*>(kSystemPath));
  env.push_back(nullptr);
  return env;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class SpawnSetup {
 public:
  explicit SpawnSetup(int out_fd) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    check(posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0));
    check(posix_spawn_file_actions_adddup2(&actions_, out_fd, 1));
    check(posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0));
    // The child starts with default handling of the signals a server often
    // ignores, and with no signal blocked.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    sigset_t none;
    sigemptyset(&none);
    check(posix_spawnattr_setsigdefault(&attr_, &defaults));
    check(posix_spawnattr_setsigmask(&attr_, &none));
    check(posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  static void check(int rc) {
    if (rc != 0) throw_errno(rc, "cannot prepare a child process");
  }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw_errno(errno, "cannot wait for a child process");
  }
  return decode_status(status);
}

// A child that closed its output may still run: past the deadline it is
// killed. Exit is not announced on a descriptor, so this one wait polls.
std::optional<int> wait_until(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return decode_status(status);
    if (done < 0 && errno != EINTR) throw_errno(errno, "cannot wait for a child process");
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    ::usleep(static_cast<useconds_t>(pause.count() * 1000));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

[[noreturn]] void kill_after_timeout(pid_t pid, const std::string& program) {
  ::kill(pid, SIGKILL);
  wait_for(pid);
  throw TimeoutError("Command '" + program + "' timed out");
}

// No deadline: a time that never comes (a plain value, which the optimiser
// does not mistake for an unset one as it does an optional).
constexpr auto NO_DEADLINE = std::chrono::steady_clock::time_point::max();

// Milliseconds left until the deadline, -1 for none.
int poll_wait(std::chrono::steady_clock::time_point deadline) {
  if (deadline == NO_DEADLINE) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                        : static_cast<int>(left.count());
}

Result spawn_and_collect(const std::string& program, const std::vector<std::string>& argv,
                         Timeout timeout) {
  int fds[2];
  if (::pipe(fds) != 0) throw_errno(errno, "cannot make a pipe");
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);
  // Only the child's standard output may stay open in the child.
  ::fcntl(read_end.get(), F_SETFD, FD_CLOEXEC);
  ::fcntl(write_end.get(), F_SETFD, FD_CLOEXEC);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env = child_environment();

  const auto deadline = timeout ? std::chrono::steady_clock::now() + *timeout : NO_DEADLINE;
  pid_t pid = 0;
  {
    SpawnSetup setup(write_end.get());
    const int rc = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), args.data(),
                                 env.data());
    if (rc != 0) throw_errno(rc, "cannot start " + argv.front());
  }
  write_end.reset();

  Result result;
  char buffer[8192];
  for (;;) {
    pollfd watch{read_end.get(), POLLIN, 0};
    const int ready = ::poll(&watch, 1, poll_wait(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) kill_after_timeout(pid, argv.front());
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  if (deadline == NO_DEADLINE) {
    result.status = wait_for(pid);
  } else if (auto status = wait_until(pid, deadline)) {
    result.status = *status;
  } else {
    kill_after_timeout(pid, argv.front());
  }
  return result;
}

}  // namespace

Result run(const std::vector<std::string>& argv, Timeout timeout) {
  if (argv.empty()) throw std::invalid_argument("a command needs a program");
  return spawn_and_collect(resolve(argv.front()), argv, timeout);
}

Result run_shell(const std::string& command, Timeout timeout) {
  return spawn_and_collect(kShell, {kShell, "-c", command}, timeout);
}

void terminate(std::int64_t pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) {
    throw std::invalid_argument("not a process id: " + std::to_string(pid));
  }
  if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) {
    throw_errno(errno, "cannot signal process " + std::to_string(pid));
  }
}

}  // namespace quillon::process
