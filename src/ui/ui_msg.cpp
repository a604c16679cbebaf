#include "ui/ui_msg.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "common_lib/exit_request.h"
#include "ui/console_output.h"

namespace quillon::ui {
namespace {

std::ostream* g_output = nullptr;

// Text of a string inside a list or map, quoted as the local service's own
// tooling prints it: single quotes unless the text holds one and no double.
std::string quoted(const std::string& s) {
  const bool use_double = s.find('\'') != std::string::npos && s.find('"') == std::string::npos;
  const char q = use_double ? '"' : '\'';
  std::string out(1, q);
  for (const char c : s) {
    if (c == '\\' || c == q) out += '\\';
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out + q;
}

std::string nested_form(const nlohmann::ordered_json& value) {
  return value.is_string() ? quoted(value.get<std::string>()) : text_form(value);
}

std::string float_form(double d) {
  if (d != d) return "nan";
  if (d == 1.0 / 0.0) return "inf";
  if (d == -1.0 / 0.0) return "-inf";
  // Shortest text that reads back as the same number, always with a point
  // or an exponent so it reads as a real number.
  char buf[32];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  std::string s = buf;
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

const std::string kDetailsTemplate =
    "Client_details:\n"
    "  client_secret_id: {id}\n"
    "  client_name: {name}\n"
    "  connected: {connected}\n"
    "Proxy_enabled: {proxy_enabled}\n"
    "    proxy_ip: {proxy_ip}\n"
    "    proxy_port: {proxy_port}\n"
    "    proxy_username: {proxy_username}\n"
    "Client_version: {version}";

}  // namespace

std::string text_form(const nlohmann::ordered_json& value) {
  using nlohmann::ordered_json;
  switch (value.type()) {
    case ordered_json::value_t::string:
      return value.get<std::string>();
    case ordered_json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case ordered_json::value_t::null:
      return "None";
    case ordered_json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case ordered_json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case ordered_json::value_t::number_float:
      return float_form(value.get<double>());
    case ordered_json::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i) out += ", ";
        out += nested_form(value[i]);
      }
      return out + "]";
    }
    case ordered_json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += quoted(key) + ": " + nested_form(item);
      }
      return out + "}";
    }
    default:
      return "";
  }
}

bool is_truthy(const nlohmann::ordered_json& value) {
  using nlohmann::ordered_json;
  switch (value.type()) {
    case ordered_json::value_t::null:
      return false;
    case ordered_json::value_t::boolean:
      return value.get<bool>();
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned:
    case ordered_json::value_t::number_float:
      return value.get<double>() != 0.0;
    case ordered_json::value_t::string:
    case ordered_json::value_t::array:
    case ordered_json::value_t::object:
      return !value.empty() && !(value.is_string() && value.get<std::string>().empty());
    default:
      return false;
  }
}

void Message::set_output(std::ostream* out) {
  g_output = out;
}

std::string Message::render(const std::optional<std::string>& additional_msg,
                            const NamedValues& values) const {
  std::string text = msg_;
  if (additional_msg && !additional_msg->empty()) text += *additional_msg;
  if (values.empty()) return text;
  // Placeholders are filled in one pass, so a value that itself holds
  // "{name}" stays as it is.
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '{') {
      const auto close = text.find('}', i + 1);
      if (close != std::string::npos) {
        const auto it = values.find(std::string_view(text).substr(i + 1, close - i - 1));
        if (it != values.end()) {
          out += it->second;
          i = close + 1;
          continue;
        }
      }
    }
    out += text[i++];
  }
  return out;
}

void Message::print(std::optional<std::string> additional_msg, std::optional<int> exit_code,
                    const NamedValues& values) const {
  const std::string line = render(additional_msg, values) + '\n';
  if (g_output != nullptr) {
    *g_output << line << std::flush;
  } else {
    write_stdout(line);
  }
  if (exit_code) throw ExitRequest{*exit_code};
}

CLI_ErrorMessage::CLI_ErrorMessage(std::string_view text)
    : CLI_Message(std::string(pre_msg) + ": " +
                  (text.empty() ? std::string("Internal error") : std::string(text))) {}

void CLI_Message::parse_and_print_response(const nlohmann::ordered_json& res,
                                           std::optional<int> exit_code) {
  if (!res.is_object()) throw std::runtime_error("Response is not a map.");
  const auto msg = res.find("msg");
  if (msg == res.end()) throw std::runtime_error("Response has no msg.");
  const auto status = res.find("status");
  if (status == res.end()) throw std::runtime_error("Response has no status.");

  std::string text;
  bool empty = !is_truthy(*msg);
  if (msg->is_array()) {
    for (const auto& line : *msg) {
      if (!line.is_string()) throw std::runtime_error("Response msg holds a non-text element.");
      text += line.get<std::string>() + "\n";
    }
    empty = text.empty();
  } else {
    text = text_form(*msg);
  }

  if (status->is_string() && status->get<std::string>() == "error") {
    const CLI_ErrorMessage message(empty ? std::string() : text);
    message.print(std::nullopt, (exit_code && *exit_code != 0) ? *exit_code : 1);
  } else if (status->is_string() && status->get<std::string>() == "success") {
    CLI_Message(text).print(std::nullopt, exit_code.value_or(0));
  }
  throw std::runtime_error("Not standard response.");
}

const CLI_ErrorMessage CLI_MSG_CONSTANTS::ER_INTERNAL_ERROR("Internal Error.");
const CLI_ErrorMessage CLI_MSG_CONSTANTS::ER_CLIENT_TOKEN_MANDATORY(
    "-token is mandatory for --action=reg");
const CLI_ErrorMessage CLI_MSG_CONSTANTS::ER_INTERNAL_CONNECTION_ERROR(
    "Cannot connect to internal service/daemon.");
const CLI_ErrorMessage CLI_MSG_CONSTANTS::ER_EXTERNAL_CONNECTION_ERROR(
    "Cannot connect to Nimbrel server.Please check if internet is working.");
const CLI_ErrorMessage CLI_MSG_CONSTANTS::ER_PROXY_INFORMATION_INCORRECT(
    "Proxy format is incorrect.");
const CLI_ErrorMessage CLI_MSG_CONSTANTS::ER_ID_PASS_INCORRECT(
    "Client secret ID or Client Secret Password is incorrect.");
const CLI_ErrorMessage CLI_MSG_CONSTANTS::ER_CLIENT_ALREADY_EXIST("Client already exists.");
const CLI_Message CLI_MSG_CONSTANTS::CLIENT_REGISTERED("Client registered successfully.");
const CLI_Message CLI_MSG_CONSTANTS::CLIENT_DETAILS_INFO(kDetailsTemplate);
const CLI_Message CLI_MSG_CONSTANTS::CLIENT_INFO("client_details: --\nclient_version: {version}");

}  // namespace quillon::ui
