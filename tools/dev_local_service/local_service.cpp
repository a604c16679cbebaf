#include "local_service.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "cloud_registration.h"
#include "common_lib/base/qx_client_params.h"
#include "common_lib/config/common_params.h"
#include "common_lib/config/config_parser.h"
#include "common_lib/protect/common_utils_protect.h"
#include "common_lib/text/base64.h"
#include "common_lib/text/pytext.h"
#include "desktop_page.h"

namespace quillon::dev {
namespace {

using Json = nlohmann::ordered_json;

// Fields whose opened value is a secret: the record file holds only their
// SHA-256 digest, enough for a test to compare against a known value.
bool is_secret_field(std::string_view name) {
  // The match is on the decoded field name. A new field that carries a secret has to be added
  // here, or record writes its opened value in the clear.
  return name == TOKEN || name == "client_token" || name == "proxy_password";
}

// Hex text of the 32-byte digest. It serves two purposes: hiding secrets in the record file, and
// deriving a repeatable client id from a token.
std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return pytext::hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::optional<std::string> open_value(const std::string& protected_text) {
  try {
    return decrypt_data(base64::b64decode(protected_text));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Splits before URL-decoding, so an escaped '&' or '=' inside a value cannot be taken for a
// separator. Order and duplicates are kept, since the record file shows both.
std::vector<OpenedField> open_form(const std::string& body) {
  std::vector<OpenedField> fields;
  if (body.empty()) return fields;
  httplib::detail::split(
      body.data(), body.data() + body.size(), '&', [&fields](const char* b, const char* e) {
        const std::string_view pair(b, static_cast<std::size_t>(e - b));
        // Cutting at the first '=' keeps base64 padding in the value: "token=QUI=" gives the name
        // "token" and the value "QUI=". A pair without '=' is a name with an empty value.
        const auto eq = pair.find('=');
        const auto name = std::string(pair.substr(0, eq));
        const auto value = eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
        fields.push_back({httplib::detail::decode_url(name, true),
                          open_value(httplib::detail::decode_url(value, true))});
      });
  return fields;
}

// The first field of that name wins. An empty result means either that the field is absent or that
// its value could not be opened; form routes run after handle has ruled out the second case.
std::optional<std::string> field(const std::vector<OpenedField>& fields, std::string_view name) {
  for (const auto& f : fields) {
    if (f.name == name) return f.value;
  }
  return std::nullopt;
}

// The fallback stands in for a missing field only; a field sent with an empty value stays empty.
std::string field_or(const std::vector<OpenedField>& fields, std::string_view name,
                     std::string fallback = "") {
  return field(fields, name).value_or(std::move(fallback));
}

Json answer(std::string_view status, std::string_view msg) {
  return Json{{"status", status}, {"msg", msg}};
}

void reply(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// The elements of a list in its text form, "[1, 2]" or "['a', 'b']".
std::vector<std::string> list_items(std::string text) {
  // Text without both brackets is taken as a bare list, so "7" yields one item.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= text.size()) {
    // Without a further comma the item runs to the end of the text, and start then becomes size +
    // 1, which ends the loop. For "1, 2" the cuts are "1" and " 2".
    const auto comma = std::min(text.find(',', start), text.size());
    std::string item = text.substr(start, comma - start);
    // Trims spaces and either kind of quote from both ends. An item with nothing else in it is
    // dropped, so "[]" gives an empty list.
    const auto first = item.find_first_not_of(" '\"");
    const auto last = item.find_last_not_of(" '\"");
    if (first != std::string::npos) items.push_back(item.substr(first, last - first + 1));
    start = comma + 1;
  }
  return items;
}

// The parser is built anew for each check instead of being kept in the service. A form without a
// token field is refused, and so is an empty body.
bool token_accepted(const std::vector<OpenedField>& fields) {
  const auto sent = field(fields, TOKEN);
  return sent && *sent == config::InternalConfigParser().get_token();
}

}  // namespace

Script load_script(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the script file " + file.string());
  // With exceptions turned off, broken JSON gives a discarded value, which is not an object, so
  // the next check covers both bad syntax and a wrong top-level type.
  const Json doc = Json::parse(in, nullptr, false);
  if (!doc.is_object()) throw std::runtime_error("the script file must hold one JSON object");
  Script script;
  for (const auto& [key, entry] : doc.items()) {
    if (!entry.is_object()) throw std::runtime_error("script entry '" + key + "' is not an object");
    ScriptedAnswer a;
    // A member that is left out keeps the default of ScriptedAnswer: {"status": 500} alone means
    // an empty JSON-typed body without delay.
    a.status = entry.value("status", a.status);
    a.body = entry.value("body", a.body);
    a.content_type = entry.value("content_type", a.content_type);
    a.delay = std::chrono::milliseconds(entry.value("delay_ms", 0));
    script.emplace(key, std::move(a));
  }
  return script;
}

LocalService::LocalService(ServiceOptions options) : options_(std::move(options)) {}

void LocalService::shutdown() {
  {
    // The flag changes under the mutex that play waits with; otherwise a waiter could test it just
    // before the change and then miss the notification. It is never reset, so later scripted
    // answers come without delay.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
}

// May be called for several servers, which then share this object's state. The handlers capture
// this, so the service must outlive the servers.
void LocalService::install(httplib::Server& server) {
  // The page bypasses handle: it needs no token, is not recorded and cannot be scripted.
  server.Get(std::string(route_map::HOME), [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(desktop_page()), "text/html; charset=utf-8");
  });
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    handle(req, req.body, res);
  };
  // The server library answers a URL-encoded form above 8 KiB with 413 when
  // it parses the form itself (a limit compiled into it); a registration
  // token can be longer. Handlers that read the body through a ContentReader
  // get it whole and parse the form here.
  auto reading = [this](const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& content) {
    std::string body;
    // The body arrives in pieces; returning true asks for the next one.
    content([&body](const char* data, std::size_t length) {
      body.append(data, length);
      return true;
    });
    handle(req, body, res);
  };
  server.Get(std::string(route_map::INFO), handler);
  server.Post(std::string(route_map::CLIENT), reading);
  server.Put(std::string(route_map::CLIENT), reading);
  server.Patch(std::string(route_map::CLIENT), reading);
  server.Patch(std::string(route_map::CONFIG), reading);
  server.Post(std::string(route_map::JOB), reading);
  server.Get(std::string(route_map::WORKER), handler);
  server.Post(std::string(route_map::WORKER), reading);
  server.Put(std::string(route_map::WORKER), reading);
  server.Delete(std::string(route_map::WORKER), reading);
  server.Post(std::string(DESKTOP_RESULTS_ROUTE), handler);
}

void LocalService::handle(const httplib::Request& req, const std::string& body,
                          httplib::Response& res) {
  // The key has the same form as the script file's keys, for example "POST /client".
  const std::string key = req.method + " " + req.path;
  const bool is_info = key == "GET " + std::string(route_map::INFO);
  const Fields fields = is_info ? Fields{} : open_form(body);
  // Recording comes before any decision, so scripted and refused requests show up in the record
  // file too. It takes mutex_ itself, so the lock must not be held here.
  record(req, body, fields);

  // A scripted answer precedes the token check, so a test gets it whatever the form holds.
  if (const auto scripted = options_.script.find(key); scripted != options_.script.end()) {
    play(scripted->second, res);
    return;
  }
  if (is_info) {
    std::lock_guard lock(mutex_);
    reply(res, 200, info());
    return;
  }
  const bool all_opened =
      std::all_of(fields.begin(), fields.end(), [](const OpenedField& f) { return f.value; });
  // One unreadable value refuses the whole request, even if its route would not use that field. An
  // empty form passes here and fails at the token check.
  if (!all_opened) {
    reply(res, 500, answer("error", "Could not open the request parameters."));
    return;
  }
  if (!token_accepted(fields)) {
    reply(res, 403, answer("error", "Invalid token."));
    return;
  }
  if (key == "POST " + std::string(route_map::CLIENT) && options_.reach_cloud) {
    // The registration lock, not mutex_: the cloud's work takes long and the
    // other routes keep answering meanwhile. The one in progress ends within
    // the cloud road's limits; a registration that still finds it busy after
    // that is told so rather than left waiting.
    std::unique_lock registration(registration_mutex_, options_.registration_wait);
    if (!registration.owns_lock()) {
      reply(res, 503, answer("error", "Another registration is in progress. Try again later."));
      return;
    }
    // Stays empty when the form has no usable token; create_client then answers 400.
    std::optional<std::string> registered_id;
    if (auto refused = register_with_cloud(fields, registered_id)) {
      reply(res, refused->first, refused->second);
      return;
    }
    // The registration lock is still held while the client is stored, so two registrations cannot
    // store their results in a different order from their cloud work.
    handle_form_route(key, fields, res, registered_id);
    return;
  }
  handle_form_route(key, fields, res);
}

// An empty return means "carry on": either the cloud accepted the client, or there was no token to
// send and the local route is left to refuse it.
std::optional<std::pair<int, Json>> LocalService::register_with_cloud(
    const Fields& fields, std::optional<std::string>& registered_id) {
  RegistrationForm form;
  form.client_token = field_or(fields, "client_token");
  if (form.client_token.empty() || form.client_token == "None") return std::nullopt;
  form.is_proxy_enabled = field_or(fields, "is_proxy_enabled") == "True";
  form.proxy_ip = field_or(fields, "proxy_ip");
  form.proxy_port = field_or(fields, "proxy_port");
  form.proxy_username = field_or(fields, "proxy_username");
  form.proxy_password = field_or(fields, "proxy_password");
  // The namespace is spelled out because the member function of the same name would hide the free
  // one.
  const RegistrationOutcome outcome = dev::register_with_cloud(form);
  if (!outcome.registered) {
    return std::pair{
        outcome.status,
        Json{{"status", "error"}, {"msg", outcome.msg}, {"error_code", outcome.error_code}}};
  }
  registered_id = outcome.client_secret_id;
  return std::nullopt;
}

void LocalService::play(const ScriptedAnswer& scripted, httplib::Response& res) {
  // The wait releases mutex_ while it sleeps, so a long delay does not block the other routes. The
  // scripted answer is sent even when a stop ends the wait early.
  std::unique_lock lock(mutex_);
  // A long delay stands for a service that hangs; a stop cuts it short.
  stop_.wait_for(lock, scripted.delay, [this] { return stopping_; });
  res.status = scripted.status;
  res.set_content(scripted.body, scripted.content_type);
}

// Takes mutex_, which is not recursive, so callers must not hold it. The status starts at 200 and
// route methods change it only to refuse. A route added in install needs a branch here as well, or
// it ends in the 404.
void LocalService::handle_form_route(const std::string& key, const Fields& fields,
                                     httplib::Response& res,
                                     const std::optional<std::string>& registered_id) {
  std::lock_guard lock(mutex_);
  int status = 200;
  Json body;
  if (key == "POST /client") {
    body = create_client(fields, status, registered_id);
  } else if (key == "PUT /client") {
    body = edit_client(fields, status);
  } else if (key == "PATCH /client") {
    body = rename_client(fields, status);
  } else if (key == "PATCH /config") {
    body = store_config(fields, status);
  } else if (key == "POST /job") {
    body = store_job(fields, status);
  } else if (key == "GET /job/worker") {
    body = Json{{"status", "success"}, {"data", workers_}};
  } else if (key == "POST /job/worker") {
    body = map_worker(fields, false, status);
  } else if (key == "PUT /job/worker") {
    body = map_worker(fields, true, status);
  } else if (key == "DELETE /job/worker") {
    body = unmap_workers(fields);
  } else if (key == "POST " + std::string(DESKTOP_RESULTS_ROUTE)) {
    body = answer("success", "Results received.");
  } else {
    status = 404;
    body = answer("error", "Unknown route.");
  }
  reply(res, status, body);
}

// A development stand-in only: the record file is a test hook that shows what
// reached the service. Secret fields appear as digests, never in the clear.
void LocalService::record(const httplib::Request& req, const std::string& body,
                          const Fields& fields) {
  if (!options_.record_file) return;
  Json names = Json::array();
  Json values = Json::object();
  for (const auto& f : fields) {
    names.push_back(f.name);
    if (!f.value) {
      // Null marks a value that could not be opened, as distinct from an empty one. With duplicate
      // names the last value stays here, while the name list keeps each occurrence.
      values[f.name] = nullptr;
    } else {
      values[f.name] = is_secret_field(f.name) ? "sha256:" + sha256_hex(*f.value) : *f.value;
    }
  }
  const Json line = {{"verb", req.method},
                     {"path", req.path},
                     {"fields", names},
                     {"values", values},
                     {"body_length", body.size()},
                     {"content_type", req.get_header_value("Content-Type")}};
  std::lock_guard lock(mutex_);
  // The file is opened and closed for each line, so the line is written out before the request
  // gets its answer, and the lock keeps lines from concurrent requests apart.
  std::ofstream out(*options_.record_file, std::ios::app | std::ios::binary);
  out << line.dump() << '\n';
}

Json LocalService::info() const {
  return Json{{"data",
               {{"client_version", QX_CLIENT_VERSION},
                {"client_details", client_ ? *client_ : Json::object()}}}};
}

// Needs client_ to be set. Fields missing from the form reset their settings to false or empty
// text, so an edit has to send the full proxy settings. Only the exact text "True" enables the
// proxy.
void LocalService::apply_client_fields(const Fields& fields) {
  Json& c = *client_;
  c["is_proxy_enabled"] = field_or(fields, "is_proxy_enabled") == "True";
  c["proxy_ip"] = field_or(fields, "proxy_ip");
  c["proxy_port"] = field_or(fields, "proxy_port");
  c["proxy_username"] = field_or(fields, "proxy_username");
  // The proxy password is accepted but never kept or shown.
}

Json LocalService::create_client(const Fields& fields, int& status,
                                 const std::optional<std::string>& client_secret_id) {
  const std::string token = field_or(fields, "client_token");
  if (token.empty() || token == "None") {
    status = 400;
    return answer("error", "Client token is required.");
  }
  // Replaces an earlier client entirely, including its name. Without a cloud id, the id is "dev-"
  // plus the first 12 hex digits of the token's digest, so the same token gives the same id.
  client_ = Json{
      {"client_secret_id", client_secret_id.value_or("dev-" + sha256_hex(token).substr(0, 12))},
      {"client_name", "dev-client"},
      {"is_proxy_enabled", false},
      {"proxy_ip", ""},
      {"proxy_port", ""},
      {"proxy_username", ""},
      {"is_connected", true}};
  apply_client_fields(fields);
  return answer("success", "Client registered successfully.");
}

Json LocalService::edit_client(const Fields& fields, int& status) {
  if (!client_) {
    status = 404;
    return answer("error", "No client is registered.");
  }
  // A missing, empty or "None" token leaves the id as it is; the other settings are still applied.
  const std::string token = field_or(fields, "client_token", "None");
  if (!token.empty() && token != "None") {
    (*client_)["client_secret_id"] = "dev-" + sha256_hex(token).substr(0, 12);
  }
  apply_client_fields(fields);
  return answer("success", "Client updated successfully.");
}

Json LocalService::rename_client(const Fields& fields, int& status) {
  if (!client_) {
    status = 404;
    return answer("error", "No client is registered.");
  }
  (*client_)["client_name"] = field_or(fields, "client_name");
  return answer("success", "Client name updated successfully.");
}

Json LocalService::store_config(const Fields& fields, int& status) {
  if (field_or(fields, "key") != FULL_DISK) {
    status = 400;
    return answer("error", "Unknown configuration key.");
  }
  // This setting goes to the internal configuration rather than into the service's memory. A value
  // other than "True" turns it off.
  config::InternalConfigParser parser;
  parser.set_show_full_disk_access(field_or(fields, "value") == "True");
  return answer("success", "Configuration updated.");
}

Json LocalService::store_job(const Fields& fields, int& status) {
  // A missing payload is parsed as empty text, which is not JSON, so it gets the same 400. A
  // repeated job_id overwrites the earlier payload.
  const Json payload = Json::parse(field_or(fields, "payload"), nullptr, false);
  if (payload.is_discarded()) {
    status = 400;
    return answer("error", "Payload is not JSON.");
  }
  jobs_[field_or(fields, "job_id")] = payload;
  return answer("success", "Job recorded.");
}

// Adding refuses a job that is already mapped; replacing also creates the mapping when there was
// none.
Json LocalService::map_worker(const Fields& fields, bool replace, int& status) {
  const std::string job = field_or(fields, "jobId");
  if (!replace && workers_.contains(job)) {
    status = 409;
    return answer("error", "Job already mapped.");
  }
  workers_[job] = Json{{"qxProcessId", field_or(fields, "qxProcessId")},
                       {"qxParentProcessId", field_or(fields, "qxParentProcessId")}};
  return answer("success", replace ? "Mapping updated." : "Mapping added.");
}

Json LocalService::unmap_workers(const Fields& fields) {
  // Ids without a mapping are skipped silently, so repeating a removal succeeds as well.
  for (const auto& job : list_items(field_or(fields, "jobIds"))) workers_.erase(job);
  return answer("success", "Mappings removed.");
}

}  // namespace quillon::dev
