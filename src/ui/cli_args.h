// The QuillonCLI command line: its option table and the entry the program
// calls to turn argv into arguments, help, or a refusal.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillon::ui {

// Each field holds the option's value as given, or nothing when the option
// was not given.
struct CliArgs {
  std::optional<std::string> action;
  std::optional<std::string> client_token;
  std::optional<std::string> client_proxy;
  std::optional<std::string> client_proxy_username;
  std::optional<std::string> client_proxy_password;
  std::optional<std::string> client_proxy_ip;
  std::optional<std::string> client_proxy_port;
};

struct ParseOutcome {
  enum class Kind { Parsed, Help, Error };
  Kind kind = Kind::Parsed;
  CliArgs args;
  std::string out;      // text for standard output (help)
  std::string err;      // text for standard error (usage and error line)
  int exit_status = 0;  // 0 parsed or help, 2 refused
};

// argv includes the program's path; the program's name shown in usage and
// messages is its base name (after the last "/" or "\"). columns is the width
// the usage and help texts are laid out for. Never ends the process.
ParseOutcome parse_cli_args(const std::vector<std::string>& argv, int columns);

// COLUMNS when it holds a positive integer (huge values clamped), else the
// width of the terminal behind standard output, else 80.
int terminal_columns();

// The same choice from the text of COLUMNS (null when unset) and the
// terminal's width (nothing when standard output is not a terminal).
int choose_columns(const char* columns_variable, std::optional<int> terminal);

}  // namespace quillon::ui
