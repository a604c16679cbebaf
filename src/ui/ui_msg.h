// Console messages of the command-line front end. Every message goes to
// standard output; error messages carry "ERROR: " in front.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace quillon::ui {

using NamedValues = std::map<std::string, std::string, std::less<>>;

class Message {
 public:
  Message() = default;
  virtual ~Message() = default;

  const std::string& msg() const { return msg_; }
  void append_msg(std::string_view text) { msg_ += text; }

  // Writes the message (with additional_msg appended and the "{name}"
  // placeholders filled when named values are given) and a line break to
  // standard output.
  void print(std::optional<std::string> additional_msg = std::nullopt,
             const NamedValues& values = {}) const;

  // Prints as print() does, then ends the program with exit_code (by
  // throwing ExitRequest, which only the entry point turns into the status).
  [[noreturn]] void print_and_exit(int exit_code,
                                   std::optional<std::string> additional_msg = std::nullopt,
                                   const NamedValues& values = {}) const;

  // The text print() would write, without the line break.
  std::string render(const std::optional<std::string>& additional_msg,
                     const NamedValues& values) const;

  // Where print() writes; standard output unless redirected (tests).
  static void set_output(std::ostream* out);

 protected:
  explicit Message(std::string msg) : msg_(std::move(msg)) {}

 private:
  std::string msg_;
};

class CLI_Message : public Message {
 public:
  explicit CLI_Message(std::string text) : Message(std::move(text)) {}

  // Prints the local service's answer {status, msg} and ends the program:
  // "error" with exit_code (1 when absent or 0), "success" with exit_code (0
  // when absent). Any other shape fails with std::runtime_error.
  [[noreturn]] static void parse_and_print_response(const nlohmann::ordered_json& res,
                                                    std::optional<int> exit_code = std::nullopt);
};

class CLI_ErrorMessage : public CLI_Message {
 public:
  static constexpr std::string_view pre_msg = "ERROR";
  // An empty text becomes "Internal error".
  explicit CLI_ErrorMessage(std::string_view text);
};

// The catalogue, created once and never changed.
struct CLI_MSG_CONSTANTS {
  static const CLI_ErrorMessage ER_INTERNAL_ERROR;
  static const CLI_ErrorMessage ER_CLIENT_TOKEN_MANDATORY;
  static const CLI_ErrorMessage ER_INTERNAL_CONNECTION_ERROR;
  static const CLI_ErrorMessage ER_EXTERNAL_CONNECTION_ERROR;
  static const CLI_ErrorMessage ER_PROXY_INFORMATION_INCORRECT;
  static const CLI_ErrorMessage ER_ID_PASS_INCORRECT;
  static const CLI_ErrorMessage ER_CLIENT_ALREADY_EXIST;
  static const CLI_Message CLIENT_REGISTERED;
  static const CLI_Message CLIENT_DETAILS_INFO;
  static const CLI_Message CLIENT_INFO;
};

}  // namespace quillon::ui
