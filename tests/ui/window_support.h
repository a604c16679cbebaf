// Support for tests that open real windows: a page server on loopback, the
// front-end log captured in memory, a home folder of the run's own, and a
// watchdog that closes a window a test would otherwise leave open.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common_lib/logging/logger.h"
#include "support/temp_dir.h"
#include "ui/ui_params.h"
#include "ui/webview_window.h"

namespace quillon::testing {

// Every record of the front-end log, in memory.
class CapturedLog : public logging::Sink {
 public:
  std::vector<std::string> lines() const {
    std::lock_guard lock(m_);
    return lines_;
  }
  // Waits until a record holds text; false after the time-out.
  bool wait_for(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    return wait_count(text, 1, timeout);
  }
  // Waits until n records hold text; false after the time-out.
  bool wait_count(const std::string& text, std::size_t n,
                  std::chrono::seconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return count_locked(text) >= n; });
  }
  std::size_t count(const std::string& text) const {
    std::lock_guard lock(m_);
    return count_locked(text);
  }

 private:
  std::size_t count_locked(const std::string& text) const {
    std::size_t n = 0;
    for (const auto& l : lines_) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

 protected:
  void sink_it(const std::string& text) override {
    {
      std::lock_guard lock(m_);
      lines_.push_back(text);
    }
    cv_.notify_all();
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// The run's own home folder (set before the front end's constants are
// fixed) and the front-end log's capture, made once per process.
inline CapturedLog& front_end_log() {
  static TempDir home;
  static std::shared_ptr<CapturedLog> log = [] {
    ::setenv("HOME", home.path().c_str(), 1);
    ui::init_ui_params();
    auto sink = std::make_shared<CapturedLog>();
    ui::ui_logger().add_sink(sink);
    ui::ui_logger().set_level(logging::Level::Debug);
    return sink;
  }();
  return *log;
}

// A loopback HTTP server for pages: GET of a registered path answers its
// HTML (or a redirect), POST /report hands the body to the test, and every
// request's path is kept.
class PageServer {
 public:
  PageServer() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      seen(req);
      std::lock_guard lock(m_);
      if (const auto r = redirects_.find(req.path); r != redirects_.end()) {
        res.set_redirect(r->second);
        return;
      }
      const auto page = pages_.find(req.path);
      if (page == pages_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(page->second, "text/html; charset=utf-8");
    });
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      seen(req);
      if (const auto h = handlers_.find("POST " + req.path); h != handlers_.end()) {
        h->second(req, res);
        return;
      }
      if (req.path == "/report") {
        {
          std::lock_guard lock(m_);
          reports_.push_back(req.body);
        }
        cv_.notify_all();
        res.set_content("{}", "application/json");
      }
    });
    server_.Patch(".*", [this](const httplib::Request& req, httplib::Response& res) {
      seen(req);
      if (const auto h = handlers_.find("PATCH " + req.path); h != handlers_.end()) {
        h->second(req, res);
      } else {
        res.status = 404;
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound and listening already: connections wait for the loop.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PageServer() {
    // A stop before the loop runs would be lost.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  // The window's own origin, and another one served by the same server.
  std::string own(const std::string& path) const {
    return "http://localhost:" + std::to_string(port_) + path;
  }
  std::string foreign(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  void page(const std::string& path, std::string html) {
    std::lock_guard lock(m_);
    pages_[path] = std::move(html);
  }
  void redirect(const std::string& path, std::string to) {
    std::lock_guard lock(m_);
    redirects_[path] = std::move(to);
  }
  // Before the server is used only.
  void on(const std::string& verb_path, httplib::Server::Handler handler) {
    handlers_[verb_path] = std::move(handler);
  }

  std::optional<std::string> wait_report(std::size_t index = 0,
                                         std::chrono::seconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, timeout, [&] { return reports_.size() > index; })) return std::nullopt;
    return reports_[index];
  }
  std::vector<std::string> paths() const {
    std::lock_guard lock(m_);
    return paths_;
  }

 private:
  void seen(const httplib::Request& req) {
    std::lock_guard lock(m_);
    paths_.push_back(req.path);
  }

  httplib::Server server_;
  std::map<std::string, httplib::Server::Handler> handlers_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, std::string> pages_;
  std::map<std::string, std::string> redirects_;
  std::vector<std::string> reports_;
  std::vector<std::string> paths_;
};

// Runs the window loop on this thread while `drive` runs on another (its
// waits carry their own time-outs); the window is closed when drive returns.
inline void run_window(const std::shared_ptr<ui::webview::Window>& window,
                       const std::function<void()>& drive) {
  std::atomic<bool> loop_ended{false};
  std::thread closer([&] {
    drive();
    // A close that comes before the loop has shown the window is lost:
    // repeat it until the loop has ended.
    while (!loop_ended) {
      window->destroy();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  try {
    ui::webview::start();
  } catch (...) {
    loop_ended = true;
    closer.join();
    throw;
  }
  loop_ended = true;
  closer.join();
}

}  // namespace quillon::testing
