#include "common_lib/local_service/flask_rest_lib.h"

#include <stdexcept>

#include "common_lib/base/qx_client_params.h"
#include "common_lib/config/common_params.h"
#include "common_lib/config/config_parser.h"
#include "common_lib/protect/common_utils_protect.h"
#include "common_lib/text/json_text.h"
#include "common_lib/text/pytext.h"

namespace quillon {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

std::string join_items(const FormValue::List& items, std::string (*form)(const FormValue&)) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += form(items[i]);
  }
  return out + "]";
}

}  // namespace

std::string FormValue::text() const {
  return std::visit(Overloaded{[](std::monostate) -> std::string { return "None"; },
                               [](const std::string& s) { return s; },
                               [](bool b) -> std::string { return b ? "True" : "False"; },
                               [](std::int64_t n) { return std::to_string(n); },
                               [](const List& items) {
                                 return join_items(items,
                                                   [](const FormValue& v) { return v.repr(); });
                               }},
                    value_);
}

std::string FormValue::repr() const {
  if (const auto* s = std::get_if<std::string>(&value_)) return pytext::repr(*s);
  return text();
}

FlaskRestLib::FlaskRestLib(std::optional<std::int64_t> port, std::string host,
                           std::chrono::milliseconds timeout)
    : host_(std::move(host)),
      port_(port && *port != 0 ? std::to_string(*port) : config::InternalConfigParser().get_port()),
      url_(host_ + port_),
      timeout_(timeout) {}

std::string FlaskRestLib::get_url(std::string_view api_url) const {
  return url_ + std::string(api_url);
}

std::string FlaskRestLib::get_token() {
  return config::InternalConfigParser().get_token();
}

FormFields FlaskRestLib::encrypt_params(const FormArgs& dict_params) {
  return encrypt_params(dict_params, &encrypt_data);
}

FormFields FlaskRestLib::encrypt_params(const FormArgs& dict_params,
                                        const ProtectFunction& protect) {
  FormFields out;
  out.reserve(dict_params.size());
  for (const auto& [name, value] : dict_params) {
    std::optional<std::string> sealed = protect(value.text());
    if (!sealed) {
      // Nothing may travel unprotected; the value itself stays out of the
      // message.
      throw std::runtime_error("Cannot protect the parameter '" + name +
                               "' for the local service: this platform offers no protection.");
    }
    out.emplace_back(name, std::move(*sealed));
  }
  return out;
}

FormFields FlaskRestLib::get_args(FormArgs args) {
  args.emplace_back(std::string(TOKEN), get_token());
  return encrypt_params(args);
}

HttpResponse FlaskRestLib::send(std::string_view method, std::string_view route,
                                std::optional<FormArgs> args) const {
  HttpRequest request;
  request.method = std::string(method);
  request.url = get_url(route);
  request.connect_timeout = CONNECT_TIMEOUT;
  request.total_timeout = timeout_;
  // An answer past the cap is a failed request, not a lost connection.
  request.max_answer_bytes = LOCAL_SERVICE_ANSWER_MAX_BYTES;
  if (args) {
    args->emplace_back(std::string(TOKEN), get_token());
    // The platform's protection (encrypt_data), unless a test replaced it.
    request.body =
        url_encode_form(protect_ ? encrypt_params(*args, protect_) : encrypt_params(*args));
  }
  return send_request(request);
}

HttpResponse FlaskRestLib::get_info() const {
  return send("GET", route_map::INFO, std::nullopt);
}

HttpResponse FlaskRestLib::client_create(const std::string& client_token, bool is_proxy_enabled,
                                         const std::string& proxy_ip, const std::string& proxy_port,
                                         const std::string& proxy_username,
                                         const std::string& proxy_password) const {
  return send("POST", route_map::CLIENT,
              FormArgs{{"client_token", client_token},
                       {"is_proxy_enabled", is_proxy_enabled},
                       {"proxy_ip", proxy_ip},
                       {"proxy_port", proxy_port},
                       {"proxy_username", proxy_username},
                       {"proxy_password", proxy_password}});
}

HttpResponse FlaskRestLib::client_edit(std::optional<std::string> client_token,
                                       bool is_proxy_enabled, const std::string& proxy_ip,
                                       const std::string& proxy_port,
                                       const std::string& proxy_username,
                                       const std::string& proxy_password) const {
  return send("PUT", route_map::CLIENT,
              FormArgs{{"client_token", std::move(client_token)},
                       {"is_proxy_enabled", is_proxy_enabled},
                       {"proxy_ip", proxy_ip},
                       {"proxy_port", proxy_port},
                       {"proxy_username", proxy_username},
                       {"proxy_password", proxy_password}});
}

HttpResponse FlaskRestLib::client_update(const std::string& client_name) const {
  return send("PATCH", route_map::CLIENT, FormArgs{{"client_name", client_name}});
}

HttpResponse FlaskRestLib::post_completed_job(std::int64_t job_id,
                                              const nlohmann::ordered_json& payload) const {
  return send("POST", route_map::JOB,
              FormArgs{{"job_id", job_id}, {"payload", json_text(payload)}});
}

HttpResponse FlaskRestLib::get_job_worker_mapping() const {
  return send("GET", route_map::WORKER, FormArgs{});
}

HttpResponse FlaskRestLib::post_job_worker_mapping(FormValue qxProcessId, FormValue jobId,
                                                   FormValue qxParentProcessId) const {
  return send("POST", route_map::WORKER,
              FormArgs{{"qxProcessId", std::move(qxProcessId)},
                       {"jobId", std::move(jobId)},
                       {"qxParentProcessId", std::move(qxParentProcessId)}});
}

HttpResponse FlaskRestLib::put_job_worker_mapping(FormValue qxProcessId, FormValue jobId,
                                                  FormValue qxParentProcessId) const {
  return send("PUT", route_map::WORKER,
              FormArgs{{"qxProcessId", std::move(qxProcessId)},
                       {"jobId", std::move(jobId)},
                       {"qxParentProcessId", std::move(qxParentProcessId)}});
}

HttpResponse FlaskRestLib::delete_job_worker_mapping(FormValue::List jobIds) const {
  return send("DELETE", route_map::WORKER, FormArgs{{"jobIds", std::move(jobIds)}});
}

HttpResponse FlaskRestLib::patch_internal_config(const std::string& key,
                                                 const std::string& value) const {
  return send("PATCH", route_map::CONFIG, FormArgs{{"key", key}, {"value", value}});
}

}  // namespace quillon
