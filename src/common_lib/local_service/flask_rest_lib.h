/// @file
/// The client of the local service: one operation per route and verb. Every
/// request but the info request carries its arguments as a URL-encoded form
/// whose values are protected for this machine, followed by the internal
/// token.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common_lib/net/http_client.h"

namespace quillon {

/// A value handed to the local service before it becomes text: text, a
/// boolean, nothing ("None"), a whole number or a list of such values.
/// @fn quillon::FormValue::FormValue()
/// An absent value ("None").
/// @fn quillon::FormValue::FormValue(std::nullopt_t)
/// An absent value ("None").
/// @fn quillon::FormValue::FormValue(std::string text)
/// A text.
/// @fn quillon::FormValue::FormValue(const char* text)
/// A text.
/// @fn quillon::FormValue::FormValue(bool flag)
/// A boolean ("True", "False").
/// @fn template <class T> quillon::FormValue::FormValue(T number)
/// A whole number (not bool, not char).
/// @fn quillon::FormValue::FormValue(List items)
/// A list.
/// @fn quillon::FormValue::FormValue(std::optional<std::string> text)
/// A text, or an absent value.

/// A value handed to the local service before it becomes text: text, a boolean,
/// nothing ("None"), a whole number or a list of such values. A value type.
class FormValue {
 public:
  /// A list of values.
  using List = std::vector<FormValue>;

  FormValue() = default;                                      // absent
  FormValue(std::nullopt_t) {}                                // NOLINT: absent
  FormValue(std::string text) : value_(std::move(text)) {}    // NOLINT
  FormValue(const char* text) : value_(std::string(text)) {}  // NOLINT
  FormValue(bool flag) : value_(flag) {}                      // NOLINT
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
      FormValue(T number)
      : value_(static_cast<std::int64_t>(number)) {}   // NOLINT
  FormValue(List items) : value_(std::move(items)) {}  // NOLINT
  FormValue(std::optional<std::string> text) {         // NOLINT
    if (text) value_ = std::move(*text);
  }

  /// The text form sent to the service: text unchanged, "True"/"False",
  /// "None", decimal digits, or "[a, b]" with texts in quotes: ['x', 'y'].
  std::string text() const;

 private:
  std::string repr() const;  // the form of an element inside a list

  std::variant<std::monostate, std::string, bool, std::int64_t, List> value_;
};

/// An operation's arguments, in declared order.
using FormArgs = std::vector<std::pair<std::string, FormValue>>;
/// Protects one text; nothing when the platform protects nothing.
using ProtectFunction = std::function<std::optional<std::string>(std::string_view)>;

/// The client of the local service, the client's background program on
/// localhost: one operation per route and verb, each one request on a
/// connection of its own. Every operation returns the answer whatever its status
/// code; when no answer comes it throws as send_request() does
/// (ConnectionFailure when the local service is not running, RequestTimeout,
/// AnswerTooLarge past LOCAL_SERVICE_ANSWER_MAX_BYTES). An operation with a form
/// throws std::runtime_error on a platform that protects nothing (Linux), unless
/// set_protection() gave a protection.
///
/// Thread safety: the const operations may be called from several threads at
/// once; set_timeout() and set_protection() are not synchronised with them.
class FlaskRestLib {
 public:
  /// The connect time-out of every request.
  static constexpr std::chrono::milliseconds CONNECT_TIMEOUT{10'000};
  /// The default total time-out of every request.
  static constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{60'000};

  /// Without a port (or with 0) the port is read from the internal
  /// configuration file.
  /// Throws what config::InternalConfigParser's constructor throws, when the
  /// port is read.
  explicit FlaskRestLib(std::optional<std::int64_t> port = std::nullopt,
                        std::string host = "http://localhost:",
                        std::chrono::milliseconds timeout = DEFAULT_TIMEOUT);

  /// The base address followed by api_url; the base address alone when
  /// api_url is empty.
  std::string get_url(std::string_view api_url = {}) const;

  /// The request form of an operation: its arguments, then the internal token
  /// read now, each value replaced by the protection of its text form. Fails
  /// (std::runtime_error) on a platform that protects nothing.
  static FormFields get_args(FormArgs args);
  /// Each value replaced by the protection of its text form, keys and order
  /// kept.
  static FormFields encrypt_params(const FormArgs& dict_params);
  /// The same with another protection.
  static FormFields encrypt_params(const FormArgs& dict_params, const ProtectFunction& protect);
  /// The internal token, read from the internal configuration file now.
  static std::string get_token();

  /// GET /info: the registered client's details (no form).
  HttpResponse get_info() const;
  /// POST /client: registers the client with a registration token, optionally
  /// through a proxy (the password, like every value, is protected).
  HttpResponse client_create(const std::string& client_token, bool is_proxy_enabled = false,
                             const std::string& proxy_ip = "", const std::string& proxy_port = "",
                             const std::string& proxy_username = "",
                             const std::string& proxy_password = "") const;
  /// PUT /client: changes the token or the proxy settings.
  HttpResponse client_edit(std::optional<std::string> client_token = std::nullopt,
                           bool is_proxy_enabled = false, const std::string& proxy_ip = "",
                           const std::string& proxy_port = "",
                           const std::string& proxy_username = "",
                           const std::string& proxy_password = "") const;
  /// PATCH /client: changes the client's name.
  HttpResponse client_update(const std::string& client_name) const;
  /// POST /job: reports a completed job with its payload.
  HttpResponse post_completed_job(std::int64_t job_id, const nlohmann::ordered_json& payload) const;
  /// GET /job/worker: the job-to-worker mapping.
  HttpResponse get_job_worker_mapping() const;
  /// POST /job/worker: adds a mapping of a worker process to a job.
  HttpResponse post_job_worker_mapping(FormValue qxProcessId, FormValue jobId,
                                       FormValue qxParentProcessId) const;
  /// PUT /job/worker: changes a mapping.
  HttpResponse put_job_worker_mapping(FormValue qxProcessId, FormValue jobId,
                                      FormValue qxParentProcessId) const;
  /// DELETE /job/worker: removes the mappings of the jobs.
  HttpResponse delete_job_worker_mapping(FormValue::List jobIds) const;
  /// PATCH /config: sets a key of the local service's configuration.
  HttpResponse patch_internal_config(const std::string& key, const std::string& value) const;

  /// The total time-out of each request (the connect time-out stays 10 s).
  void set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
  /// Replaces the protection of form values. The product keeps the platform's
  /// own; test builds and development stand-ins use this to run the form path
  /// on a platform that protects nothing.
  void set_protection(ProtectFunction protect) { protect_ = std::move(protect); }

 private:
  HttpResponse send(std::string_view method, std::string_view route,
                    std::optional<FormArgs> args) const;

  std::string host_;
  std::string port_;
  std::string url_;
  std::chrono::milliseconds timeout_;
  ProtectFunction protect_;  // empty: encrypt_data
};

}  // namespace quillon
