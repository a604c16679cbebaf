#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/cloud_peers.h"

extern char** environ;

namespace quillon::testing {
namespace {

constexpr auto START_TIMEOUT = std::chrono::seconds(20);

pid_t spawn(const std::vector<std::string>& args, bool quiet) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

// Waits for the child, at most `limit`; kills it when it overstays.
int wait_bounded(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void run_openssl(const std::vector<std::string>& args) {
  std::vector<std::string> cmd{"/usr/bin/openssl"};
  cmd.insert(cmd.end(), args.begin(), args.end());
  if (wait_bounded(spawn(cmd, true), std::chrono::seconds(60)) != 0) {
    throw std::runtime_error("openssl " + args.front() + " failed");
  }
}

bool accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

int free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    throw std::runtime_error("no free loopback port");
  }
  close(fd);
  return ntohs(addr.sin_port);
}

TestCa::TestCa(const std::filesystem::path& folder, const std::string& name)
    : ca_file(folder / "ca.pem"),
      ca_key(folder / "ca.key"),
      cert_file(folder / "server.pem"),
      key_file(folder / "server.key") {
  std::filesystem::create_directories(folder);
  // P-256 keys: as good as RSA for the test and made ten times faster.
  const std::vector<std::string> key{"-newkey", "ec",    "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                     "-nodes",  "-days", "3650"};
  std::vector<std::string> ca{"req", "-x509"};
  ca.insert(ca.end(), key.begin(), key.end());
  ca.insert(ca.end(), {"-keyout", ca_key.string(), "-out", ca_file.string(), "-subj", "/CN=" + name,
                       "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  run_openssl(ca);
  std::vector<std::string> server{"req", "-x509"};
  server.insert(server.end(), key.begin(), key.end());
  server.insert(server.end(), {"-keyout", key_file.string(), "-out", cert_file.string(), "-subj",
                               "/CN=localhost", "-CA", ca_file.string(), "-CAkey", ca_key.string(),
                               "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-addext",
                               "basicConstraints=critical,CA:FALSE"});
  run_openssl(server);
}

FakeCloudPeer::FakeCloudPeer(const std::filesystem::path& folder)
    : ca_(folder / "ca"), cloud_(std::make_unique<dev::FakeCloud>(ca_.cert_file, ca_.key_file)) {
  port_ = cloud_->start();
}

Tinyproxy::Tinyproxy(const std::filesystem::path& folder, std::string user, std::string password)
    : folder_(folder), user_(std::move(user)), password_(std::move(password)) {
  std::filesystem::create_directories(folder_);
  // Another process may take the free port before tinyproxy binds it.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (start_once()) return;
  }
  throw std::runtime_error("tinyproxy did not start: " + log_text());
}

Tinyproxy::~Tinyproxy() {
  stop();
}

bool Tinyproxy::start_once() {
  port_ = free_loopback_port();
  const auto config = folder_ / "tinyproxy.conf";
  {
    std::ofstream out(config);
    out << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 600\nMaxClients 200\n"
        << "LogLevel Info\nLogFile \"" << (folder_ / "tinyproxy.log").string() << "\"\n"
        << "PidFile \"" << (folder_ / "tinyproxy.pid").string() << "\"\n"
        << "BasicAuth " << user_ << ' ' << password_ << '\n';
  }
  pid_ = spawn({"/usr/bin/tinyproxy", "-d", "-c", config.string()}, true);
  const auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (accepts(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop();
  return false;
}

void Tinyproxy::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (wait_bounded(pid_, std::chrono::seconds(10)) == -1) {
    // wait_bounded has killed and reaped it.
  }
  pid_ = -1;
}

std::string Tinyproxy::url(std::optional<std::string> user,
                           std::optional<std::string> password) const {
  return "http://" + user.value_or(user_) + ":" + password.value_or(password_) +
         "@127.0.0.1:" + std::to_string(port_);
}

std::string Tinyproxy::bare_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string Tinyproxy::log_text() const {
  std::ifstream in(folder_ / "tinyproxy.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int Tinyproxy::tunnels() const {
  const std::string text = log_text();
  const std::string marker = "Established connection to host";
  int n = 0;
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) ++n;
  return n;
}

}  // namespace quillon::testing
