// A small command-line parser that follows the conventions operators and
// scripts already know from Python's argparse (3.9, raw-text help): its
// messages, unique-prefix matching, "=" joined values, "--", values that look
// like negative numbers, the help and usage layout, and exit statuses. It
// knows options only (every option takes exactly one value, plus the implicit
// -h/--help) and never ends the process: the caller prints the outcome.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quillon::ui {

struct OptionSpec {
  std::string flag;  // "--action", "-token": one dash or two
  std::string dest;  // key of the value in the result
  bool required = false;
  std::vector<std::string> choices;  // accepted values, in order; empty: any text
  std::string help;                  // printed as written, line breaks kept
};

struct ArgParseResult {
  enum class Kind { Parsed, Help, Error };
  Kind kind = Kind::Parsed;
  std::map<std::string, std::string> values;  // dest -> value of the options given
  std::string out;                            // for standard output (help)
  std::string err;                            // for standard error (usage + error line)
  int exit_status = 0;                        // 0 parsed or help, 2 refused
};

class ArgParser {
 public:
  ArgParser(std::string prog, std::string description);

  // Options appear in usage and help in the order they are added, after -h.
  void add_option(OptionSpec option);

  // args excludes the program name. columns is the terminal width that the
  // usage and help texts are laid out for.
  ArgParseResult parse(const std::vector<std::string>& args, int columns) const;

  std::string format_usage(int columns) const;
  std::string format_help(int columns) const;

  // Internal description of one option (-h/--help included).
  struct Action {
    std::vector<std::string> flags;
    std::string dest;
    bool required = false;
    bool takes_value = true;
    std::vector<std::string> choices;
    std::string help;
  };

 private:
  std::string prog_;
  std::string description_;
  std::vector<Action> actions_;
};

}  // namespace quillon::ui
