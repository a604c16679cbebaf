#include "ui/ui_msg.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "common_lib/base/exit_request.h"
#include "common_lib/text/pytext.h"
#include "ui/console_output.h"

namespace quillon::ui {
namespace {

// Null selects write_stdout(). The stream is borrowed, so it must stay alive until it is replaced
// or reset to null.
std::ostream* g_output = nullptr;

// Must stay above CLIENT_DETAILS_INFO, which copies it: globals in one source file are initialised
// from top to bottom.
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

void Message::set_output(std::ostream* out) {
  g_output = out;
}

std::string Message::render(const std::optional<std::string>& additional_msg,
                            const NamedValues& values) const {
  std::string text = msg_;
  // Joined without a separator; a caller that wants a space has to supply it.
  if (additional_msg && !additional_msg->empty()) text += *additional_msg;
  if (values.empty()) return text;
  // Placeholders are filled in one pass, so a value that itself holds
  // "{name}" stays as it is.
  std::string out;
  // With version "1.2", "v: {version}" copies "v: ", finds the brace at 3 and its partner at 11,
  // appends "1.2" and goes on at 12. A brace without a partner or with an unknown name is copied
  // as one character and the scan moves on by one, so "{{id}" still fills "{id}".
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

void Message::print(std::optional<std::string> additional_msg, const NamedValues& values) const {
  const std::string line = render(additional_msg, values) + '\n';
  if (g_output != nullptr) {
    *g_output << line << std::flush;
  } else {
    write_stdout(line);
  }
}

void Message::print_and_exit(int exit_code, std::optional<std::string> additional_msg,
                             const NamedValues& values) const {
  const std::string line = render(additional_msg, values);
  print(std::move(additional_msg), values);
  throw ExitRequest(exit_code, line);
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
  // For a list this is replaced below: ["a","b"] becomes "a\nb\n", an empty list is empty, but
  // [""] gives "\n" and is not.
  bool empty = !pytext::truth(*msg);
  if (msg->is_array()) {
    for (const auto& line : *msg) {
      if (!line.is_string()) throw std::runtime_error("Response msg holds a non-text element.");
      text += line.get<std::string>() + "\n";
    }
    empty = text.empty();
  } else {
    text = pytext::str(*msg);
  }

  if (status->is_string() && status->get<std::string>() == "error") {
    // Passing no text for a falsy msg selects the default "Internal error" instead of printing the
    // text form of null.
    const CLI_ErrorMessage message(empty ? std::string() : text);
    message.print_and_exit((exit_code && *exit_code != 0) ? *exit_code : 1);
  }
  if (status->is_string() && status->get<std::string>() == "success") {
    CLI_Message(text).print_and_exit(exit_code.value_or(0));
  }
  // Reached only for another status, since both branches above end by throwing.
  throw std::runtime_error("Not standard response.");
}

// Built during static initialisation, so constructors of globals in other source files must not
// use these messages.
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
// print_info() supplies the values; a key that does not match a placeholder leaves the braces in
// the output.
const CLI_Message CLI_MSG_CONSTANTS::CLIENT_DETAILS_INFO(kDetailsTemplate);
const CLI_Message CLI_MSG_CONSTANTS::CLIENT_INFO("client_details: --\nclient_version: {version}");

}  // namespace quillon::ui
