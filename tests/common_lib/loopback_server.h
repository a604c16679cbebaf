// A real HTTP server on 127.0.0.1 at a free port, for tests of the client.
// Every request is read whole (GET bodies included) and kept, so a test can
// check exactly what reached the server. Handlers may hang until the server
// is torn down, to stand for a service that never answers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "whole_request_server.h"

namespace quillon::testing {

struct SeenRequest {
  std::string method;
  std::string path;
  std::string body;
  std::string content_type;
  bool has_content_length = false;
};

class LoopbackServer {
 public:
  using Routes = std::function<void(LoopbackServer&, httplib::Server&)>;

  // Without routes every request is answered 200 with {"ok": true}.
  explicit LoopbackServer(Routes routes = {}) {
    if (routes) {
      routes(*this, server_);
    } else {
      const auto ok = [this](const httplib::Request& req, httplib::Response& res) {
        remember(req);
        res.set_content(R"({"ok": true})", "application/json");
      };
      server_.Get(".*", ok).Post(".*", ok).Put(".*", ok).Patch(".*", ok).Delete(".*", ok);
    }
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the loop runs would be lost and leave the thread behind.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Stops listening; the port is closed afterwards.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  int port() const { return port_; }
  std::string url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  void remember(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    seen_.push_back({req.method, req.path, req.body, req.get_header_value("Content-Type"),
                     req.has_header("Content-Length")});
  }
  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // Blocks the calling handler until the server is torn down.
  void hang() {
    std::unique_lock lock(mutex_);
    released_cv_.wait(lock, [this] { return released_; });
  }

 private:
  dev::WholeRequestServer server_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::vector<SeenRequest> seen_;
};

// A loopback port that refuses connections for as long as this object lives:
// it is bound, so no other test running at the same time can take it, but
// nothing listens on it. A server's port reused after the server stopped
// could meanwhile belong to a parallel test.
class ClosedPort {
 public:
  ClosedPort() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (socket_ == INVALID_SOCKET) throw std::runtime_error("no socket for a closed port");
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      httplib::detail::close_socket(socket_);
      throw std::runtime_error("cannot hold a loopback port");
    }
    port_ = ntohs(address.sin_port);
  }
  ~ClosedPort() { httplib::detail::close_socket(socket_); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  socket_t socket_;
  int port_ = -1;
};

}  // namespace quillon::testing
