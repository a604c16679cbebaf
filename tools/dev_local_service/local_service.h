// The development stand-in of the local service: the routes, forms and
// answers the client relies on, kept in memory. Never installed with the
// product; it exists so the client can be run and tested end to end.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common_lib/base/qx_client_params.h"

namespace quillon::dev {

// A canned answer for one "VERB PATH", given instead of the real one.
struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
};
using Script = std::map<std::string, ScriptedAnswer>;

// Reads a script file: a JSON object from "VERB PATH" to
// {"status": 500, "body": "text", "content_type": "...", "delay_ms": 3000},
// every member optional. Fails (std::runtime_error) on a malformed file.
Script load_script(const std::filesystem::path& file);

struct ServiceOptions {
  std::optional<std::filesystem::path> record_file;
  Script script;
  // A registration reaches the cloud (token, discovery, access token, ping)
  // before it is answered; off, it stops here, for tests of the local link.
  bool reach_cloud = true;
  // How long a registration waits for the one in progress: the cloud road's
  // worst case, so the waiting one is answered before its client gives up.
  std::chrono::seconds registration_wait{REGISTRATION_CLOUD_WORST_SECONDS};
};

// One form field as received: its name and its value once opened (nothing
// when the value could not be opened).
struct OpenedField {
  std::string name;
  std::optional<std::string> value;
};

class LocalService {
 public:
  explicit LocalService(ServiceOptions options);

  // Installs every route on the server.
  void install(httplib::Server& server);
  // Cuts short the delays of scripted answers, so the servers can stop.
  void shutdown();

 private:
  using Fields = std::vector<OpenedField>;

  void handle(const httplib::Request& req, const std::string& body, httplib::Response& res);
  void play(const ScriptedAnswer& scripted, httplib::Response& res);
  void handle_form_route(const std::string& key, const Fields& fields, httplib::Response& res,
                         const std::optional<std::string>& registered_id = std::nullopt);
  void record(const httplib::Request& req, const std::string& body, const Fields& fields);

  // These run with mutex_ held.
  nlohmann::ordered_json info() const;
  void apply_client_fields(const Fields& fields);
  nlohmann::ordered_json create_client(const Fields& fields, int& status,
                                       const std::optional<std::string>& client_secret_id);
  // The cloud's side of a registration; an answer when it failed.
  // The cloud's side of a registration: an answer when it failed, else
  // nothing, with the client's id in registered_id.
  std::optional<std::pair<int, nlohmann::ordered_json>> register_with_cloud(
      const Fields& fields, std::optional<std::string>& registered_id);
  nlohmann::ordered_json edit_client(const Fields& fields, int& status);
  nlohmann::ordered_json rename_client(const Fields& fields, int& status);
  nlohmann::ordered_json store_config(const Fields& fields, int& status);
  nlohmann::ordered_json store_job(const Fields& fields, int& status);
  nlohmann::ordered_json map_worker(const Fields& fields, bool replace, int& status);
  nlohmann::ordered_json unmap_workers(const Fields& fields);

  ServiceOptions options_;
  // One registration at a time: it re-inits the request layer.
  std::timed_mutex registration_mutex_;
  std::mutex mutex_;  // guards everything below and the record file
  std::condition_variable stop_;
  bool stopping_ = false;
  std::optional<nlohmann::ordered_json> client_;
  nlohmann::ordered_json jobs_ = nlohmann::ordered_json::object();
  nlohmann::ordered_json workers_ = nlohmann::ordered_json::object();
};

}  // namespace quillon::dev
