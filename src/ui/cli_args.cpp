#include "ui/cli_args.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string_view>
#include <utility>

#include "common_lib/text/pytext.h"
#include "ui/arg_parser.h"
#include "ui/terminal_size.h"
#include "ui/ui_params.h"

namespace quillon::ui {
namespace {

constexpr std::string_view kDescription = "Quillon CLI client from Nimbrel";
constexpr int kDefaultColumns = 80;
// Wider than any text the parser lays out; keeps width arithmetic small.
constexpr long long kMaxColumns = 100000;

ArgParser make_parser(std::string prog) {
  ArgParser parser(std::move(prog), std::string(kDescription));
  parser.add_option({"--action",
                     "action",
                     true,
                     {std::string(ACTION_REG), std::string(ACTION_INFO)},
                     "Action that needs to be performed.\n"
                     "reg: To register new client.\n"
                     "info: To get details about currently registered client."});
  // The parser does not enforce the condition in this help text: without the flag, client_token
  // just stays unset.
  parser.add_option({"-token", "client_token", false, {}, "(Required for action=reg)token."});
  // Flags may be shortened while unique: "-pu" selects -pur, but "-pp" fits both -ppa and -ppo and
  // is refused. A new flag can make a working short form ambiguous.
  parser.add_option({"-pr",
                     "client_proxy",
                     false,
                     {"True", "False"},
                     "(Optional for action=reg)True if proxy info is required."});
  parser.add_option({"-pur",
                     "client_proxy_username",
                     false,
                     {},
                     "(Required for \"action=reg -pr\")Proxy username."});
  parser.add_option({"-ppa",
                     "client_proxy_password",
                     false,
                     {},
                     "(Required for \"action=reg -pr\")Proxy Password."});
  parser.add_option(
      {"-pip", "client_proxy_ip", false, {}, "(Required for \"action=reg -pr\")Proxy ip."});
  parser.add_option(
      {"-ppo", "client_proxy_port", false, {}, "(Required for \"action=reg -pr\")Proxy port."});
  return parser;
}

std::string base_name(std::string_view path) {
  const auto separator = path.find_last_of("/\\");
  return std::string(separator == std::string_view::npos ? path : path.substr(separator + 1));
}

// Keeps "not given" apart from "given empty": "-token=" stores empty text, which comes back as a
// value.
std::optional<std::string> value_of(const std::map<std::string, std::string>& values,
                                    const std::string& dest) {
  const auto found = values.find(dest);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

// Filled by position, and the fields share one type, so a swapped line would still compile.
CliArgs to_cli_args(const std::map<std::string, std::string>& values) {
  return {value_of(values, "action"),
          value_of(values, "client_token"),
          value_of(values, "client_proxy"),
          value_of(values, "client_proxy_username"),
          value_of(values, "client_proxy_password"),
          value_of(values, "client_proxy_ip"),
          value_of(values, "client_proxy_port")};
}

ParseOutcome::Kind outcome_kind(ArgParseResult::Kind kind) {
  switch (kind) {
    case ArgParseResult::Kind::Help:
      return ParseOutcome::Kind::Help;
    case ArgParseResult::Kind::Error:
      return ParseOutcome::Kind::Error;
    case ArgParseResult::Kind::Parsed:
      break;
  }
  return ParseOutcome::Kind::Parsed;
}

// COLUMNS is read as int() reads it; a huge width is clamped.
std::optional<int> columns_from_variable(const char* text) {
  if (text == nullptr) return std::nullopt;
  const std::optional<std::string> value = pytext::int_text(text);
  if (!value || value->front() == '-' || *value == "0") return std::nullopt;
  // Testing the length first keeps long digit strings away from stoll, which would throw on
  // overflow. Six-digit 250000 gets past this and is cut to 100000 below.
  if (value->size() > 6) return static_cast<int>(kMaxColumns);
  return static_cast<int>(std::min(std::stoll(*value), kMaxColumns));
}

}  // namespace

ParseOutcome parse_cli_args(const std::vector<std::string>& argv, int columns) {
  const std::string prog = argv.empty() ? std::string() : base_name(argv.front());
  // With an empty argv, begin() + 1 would be invalid, so the range becomes end to end.
  const std::vector<std::string> args(argv.empty() ? argv.end() : argv.begin() + 1, argv.end());
  const ArgParseResult result = make_parser(prog).parse(args, columns);
  ParseOutcome outcome;
  outcome.kind = outcome_kind(result.kind);
  // After help or an error the map is empty, because run() throws before its values are assigned;
  // every field is then unset.
  outcome.args = to_cli_args(result.values);
  outcome.out = result.out;
  outcome.err = result.err;
  outcome.exit_status = result.exit_status;
  return outcome;
}

int choose_columns(const char* columns_variable, std::optional<int> terminal) {
  // An unusable COLUMNS, such as "0", falls through to the terminal's width.
  if (const auto columns = columns_from_variable(columns_variable)) return *columns;
  return terminal.value_or(kDefaultColumns);
}

int terminal_columns() {
  return choose_columns(std::getenv("COLUMNS"), stdout_terminal_columns());
}

}  // namespace quillon::ui
