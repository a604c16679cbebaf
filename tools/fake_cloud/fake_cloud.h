// The fake cloud: the cloud service's directory, token and legal-hold routes
// served over HTTPS on loopback, with scriptable answers and a record of every
// request. A development peer for tests; never installed with the product.
// main.cpp describes the scenario format and the control routes.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quillon::dev {

// One canned answer of a route; members left out take the route's own answer.
struct CloudAnswer {
  std::optional<int> status;
  std::optional<std::string> body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  int times = 1;                // how many requests it answers; -1: every one from then on
  bool cut = false;             // headers and half the body, then the connection closes
  std::size_t repeat_body = 1;  // the body text repeated, for huge answers
};

struct CloudScenario {
  // The directory answer's element; a port of 0 names the fake cloud's own.
  std::string protocol = "https";
  std::string endpoint = "127.0.0.1";
  nlohmann::ordered_json port = 0;
  // When set, token requests must carry these credentials (HTTP Basic);
  // others get 400 {"error": "invalid_client"}.
  std::optional<std::string> client_id;
  std::optional<std::string> client_password;
  std::optional<std::string> access_token;  // otherwise "fake-token-N"
  nlohmann::ordered_json expires_in = 3600;
  // Legal-hold routes answer 401 unless the bearer token is one it issued.
  bool bearer_check = true;
  std::map<std::string, std::vector<CloudAnswer>> routes;
};

// Reads a scenario (the JSON format of main.cpp); std::runtime_error when
// malformed.
CloudScenario parse_scenario(const nlohmann::ordered_json& doc);

class FakeCloud {
 public:
  FakeCloud(const std::filesystem::path& cert, const std::filesystem::path& key);
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // How long an idle kept connection stays open (5 s unless set); before
  // start.
  void set_idle_timeout(std::chrono::seconds idle);
  // Binds (port 0: a free one) and serves on a thread of its own; returns
  // the port. std::runtime_error when it cannot listen.
  int start(const std::string& host = "127.0.0.1", int port = 0);
  // Cuts short every pending delay and stops serving.
  void stop();

  void set_scenario(CloudScenario scenario);
  void set_record_file(std::filesystem::path file);
  // Forgets requests, counts and issued tokens; the scenario goes back to
  // the default.
  void reset();
  // Every token issued so far stops being accepted (a 401 on the next call).
  void revoke_tokens();

  // The recorded requests, oldest first (see main.cpp for the members).
  nlohmann::ordered_json requests() const;
  // Requests per route name.
  std::map<std::string, int> counts() const;
  int count(const std::string& route) const;
  int port() const { return port_; }

 private:
  void install();
  void handle(const std::string& route, const httplib::Request& req, httplib::Response& res);
  void control(const httplib::Request& req, httplib::Response& res);
  // Takes the next scripted answer of the route, if any (mutex_ held).
  std::optional<CloudAnswer> next_answer(const std::string& route);
  // The route's own answer (mutex_ held).
  void own_answer(const std::string& route, const httplib::Request& req, httplib::Response& res);
  void wait(std::chrono::milliseconds delay);

  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  CloudScenario scenario_;
  // Per route: the scripted entry in play and how often it has answered.
  std::map<std::string, std::pair<std::size_t, int>> cursor_;
  std::map<std::string, int> counts_;
  nlohmann::ordered_json requests_ = nlohmann::ordered_json::array();
  std::set<std::string> issued_;
  int tokens_made_ = 0;
  std::optional<std::filesystem::path> record_file_;
};

}  // namespace quillon::dev
