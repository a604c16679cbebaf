// The cloud's test peers for unit tests on the build machine: a test CA made
// now with openssl, the fake cloud served from this process, and tinyproxy
// with HTTP Basic authentication, each on a free loopback port. Processes are
// stopped by their own id.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "fake_cloud.h"

namespace quillon::testing {

// A CA and a certificate for localhost and 127.0.0.1 signed by it.
struct TestCa {
  explicit TestCa(const std::filesystem::path& folder, const std::string& name = "Test CA");
  std::filesystem::path ca_file;
  std::filesystem::path ca_key;
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
};

// The fake cloud (tools/fake_cloud) on a free loopback port, serving from
// threads of this process. url() is both the discovery URL and the gateway.
class FakeCloudPeer {
 public:
  explicit FakeCloudPeer(const std::filesystem::path& folder);
  dev::FakeCloud& cloud() { return *cloud_; }
  const TestCa& ca() const { return ca_; }
  int port() const { return port_; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  TestCa ca_;
  std::unique_ptr<dev::FakeCloud> cloud_;
  int port_ = 0;
};

// tinyproxy in the foreground with HTTP Basic authentication. On CONNECT it
// answers 407 without credentials and 401 with wrong ones.
class Tinyproxy {
 public:
  explicit Tinyproxy(const std::filesystem::path& folder, std::string user = "proxyuser",
                     std::string password = "Proxy-Pw-1");
  ~Tinyproxy();
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  // Stops the proxy: connections to its port are refused from here on.
  void stop();
  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // http://user:password@127.0.0.1:port with its own or the given credentials.
  std::string url(std::optional<std::string> user = std::nullopt,
                  std::optional<std::string> password = std::nullopt) const;
  // http://127.0.0.1:port, no credentials.
  std::string bare_url() const;
  std::string log_text() const;
  // How many connections it opened to a target (admitted CONNECTs and requests).
  int tunnels() const;

 private:
  bool start_once();

  std::filesystem::path folder_;
  std::string user_;
  std::string password_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A free loopback port, released again (for programs that bind it themselves).
int free_loopback_port();

}  // namespace quillon::testing
