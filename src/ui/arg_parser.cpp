#include "ui/arg_parser.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "common_lib/text/pytext.h"

namespace quillon::ui {
namespace {

using Action = ArgParser::Action;

// Lengths count characters, not bytes; a byte that is not valid UTF-8
// counts as one character on its own, the way a surrogate-escaped byte does
// in the conventions' own runtime.
std::int64_t char_count(std::string_view text) {
  return static_cast<std::int64_t>(pytext::char_count(text));
}

bool is_decimal_digit(const pytext::Char& c) {
  return c.valid && pytext::decimal(c.code) >= 0;
}

std::vector<pytext::Char> decode(std::string_view text) {
  std::vector<pytext::Char> chars;
  for (std::size_t at = 0; at < text.size();) {
    chars.push_back(pytext::char_at(text, at));
    at += chars.back().size;
  }
  return chars;
}

// "-5", "-1.5", "-.5" are values, not options. As in the conventions' pattern
// (^-\d+$|^-\d*\.\d+$), one final line break is allowed after the number.
bool looks_like_negative_number(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  std::string_view body = arg.substr(1);
  if (body.back() == '\n') body.remove_suffix(1);
  const std::vector<pytext::Char> chars = decode(body);
  const auto dot = std::find_if(chars.begin(), chars.end(),
                                [](const pytext::Char& c) { return c.valid && c.code == '.'; });
  const bool before_ok = std::all_of(chars.begin(), dot, is_decimal_digit);
  if (dot == chars.end()) return before_ok && !chars.empty();
  return before_ok && dot + 1 != chars.end() && std::all_of(dot + 1, chars.end(), is_decimal_digit);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += separator;
    out += parts[k];
  }
  return out;
}

std::string spaces(std::int64_t count) {
  return std::string(std::max<std::int64_t>(count, 0), ' ');
}

// ---------------------------------------------------------------------------
// Usage and help layout.

constexpr std::string_view kUsagePrefix = "usage: ";
constexpr std::int64_t kIndentIncrement = 2;
constexpr std::int64_t kMaxHelpPosition = 24;

std::string metavar(const Action& action) {
  if (!action.choices.empty()) return "{" + join(action.choices, ",") + "}";
  std::string upper = action.dest;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
  });
  return upper;
}

std::string synopsis_part(const Action& action) {
  std::string part = action.flags.front();
  if (action.takes_value) part += " " + metavar(action);
  return action.required ? part : "[" + part + "]";
}

std::string invocation(const Action& action) {
  if (!action.takes_value) return join(action.flags, ", ");
  std::vector<std::string> forms;
  for (const std::string& flag : action.flags) forms.push_back(flag + " " + metavar(action));
  return join(forms, ", ");
}

bool is_regex_space(char ch) {
  return ch == ' ' || (ch >= '\t' && ch <= '\r') || (ch >= 0x1C && ch <= 0x1F);
}

// A bracketed group "(...)" or "[...]" that ends with its closing character(s)
// right before white space or the end; 0 when there is none at `at`.
std::size_t bracket_group_end(std::string_view text, std::size_t at, char close) {
  for (std::size_t k = at + 1; k < text.size() && text[k] != '\n'; ++k) {
    if (text[k] != close) continue;
    std::size_t end = k;
    while (end < text.size() && text[end] == close) ++end;
    if (end == text.size() || is_regex_space(text[end])) return end;
  }
  return 0;
}

// The pieces usage wrapping may move to another line: bracketed groups stay
// whole, anything else breaks at white space (so "--action" and "{reg,info}"
// are separate pieces).
std::vector<std::string> usage_pieces(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (at < text.size()) {
    if (is_regex_space(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = 0;
    if (text[at] == '(' || text[at] == '[') {
      end = bracket_group_end(text, at, text[at] == '(' ? ')' : ']');
    }
    if (end == 0) {
      end = at;
      while (end < text.size() && !is_regex_space(text[end])) ++end;
    }
    pieces.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return pieces;
}

class Layout {
 public:
  Layout(const std::string& prog, const std::vector<Action>& actions, int columns)
      : prog_(prog), actions_(actions), width_(static_cast<std::int64_t>(columns) - 2) {}

  // "usage: ..." followed by an empty line.
  std::string usage_block() const {
    std::vector<std::string> parts;
    for (const Action& action : actions_) parts.push_back(synopsis_part(action));
    const std::string synopsis = join(parts, " ");
    std::string usage = prog_.empty() ? synopsis : prog_ + " " + synopsis;
    const auto prefix_length = static_cast<std::int64_t>(kUsagePrefix.size());
    if (prefix_length + char_count(usage) > width_) usage = join(wrapped_usage(synopsis), "\n");
    return std::string(kUsagePrefix) + usage + "\n\n";
  }

  // The heading and one entry per option, framed by line breaks.
  std::string options_section() const {
    const std::int64_t help_position = std::min(action_max_length() + 2, max_help_position());
    std::string section = "\noptional arguments:\n";
    for (const Action& action : actions_) section += entry(action, help_position);
    return section + "\n";
  }

 private:
  // The help column stays at 25 at any width; only the usage block follows
  // the terminal's width. (The conventions' own formatter moves it left on
  // terminals narrower than 46 columns.)
  static std::int64_t max_help_position() { return kMaxHelpPosition; }

  std::int64_t action_max_length() const {
    std::int64_t longest = 0;
    for (const Action& action : actions_) {
      longest = std::max(longest, char_count(invocation(action)) + kIndentIncrement);
    }
    return longest;
  }

  std::string entry(const Action& action, std::int64_t help_position) const {
    const std::string indent = spaces(kIndentIncrement);
    const std::string header = invocation(action);
    if (action.help.empty()) return indent + header + "\n";
    const std::int64_t action_width = help_position - kIndentIncrement - 2;
    const std::int64_t header_length = char_count(header);
    std::string out;
    std::int64_t first_indent = 0;
    if (header_length <= action_width) {
      out = indent + header + spaces(action_width - header_length) + "  ";
    } else {
      out = indent + header + "\n";
      first_indent = help_position;
    }
    const std::vector<std::string_view> lines = pytext::splitlines(action.help);
    for (std::size_t k = 0; k < lines.size(); ++k) {
      out += spaces(k == 0 ? first_indent : help_position);
      out.append(lines[k]).append("\n");
    }
    return out;
  }

  // Lines of the usage after "usage: ". A short program name is followed by
  // the synopsis, continuation lines starting under its first piece; a long
  // one stands alone and the synopsis follows under "usage: ".
  std::vector<std::string> wrapped_usage(const std::string& synopsis) const {
    const std::vector<std::string> pieces = usage_pieces(synopsis);
    const auto prefix_length = static_cast<std::int64_t>(kUsagePrefix.size());
    const std::int64_t prog_length = char_count(prog_);
    if (4 * (prefix_length + prog_length) <= 3 * width_) {
      std::vector<std::string> first = {prog_};
      first.insert(first.end(), pieces.begin(), pieces.end());
      return fill_lines(first, prefix_length + prog_length + 1, true);
    }
    std::vector<std::string> lines = {prog_};
    const std::vector<std::string> rest = fill_lines(pieces, prefix_length, false);
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
  }

  // Greedy filling to the width; a piece longer than a line gets one alone.
  std::vector<std::string> fill_lines(const std::vector<std::string>& pieces,
                                      std::int64_t indent_length, bool after_prefix) const {
    const std::string indent = spaces(indent_length);
    std::vector<std::string> lines;
    std::vector<std::string> line;
    std::int64_t line_length =
        (after_prefix ? static_cast<std::int64_t>(kUsagePrefix.size()) : indent_length) - 1;
    for (const std::string& piece : pieces) {
      const std::int64_t piece_length = char_count(piece);
      if (line_length + 1 + piece_length > width_ && !line.empty()) {
        lines.push_back(indent + join(line, " "));
        line.clear();
        line_length = indent_length - 1;
      }
      line.push_back(piece);
      line_length += piece_length + 1;
    }
    if (!line.empty()) lines.push_back(indent + join(line, " "));
    if (after_prefix && !lines.empty()) lines.front().erase(0, indent.size());
    return lines;
  }

  const std::string& prog_;
  const std::vector<Action>& actions_;
  std::int64_t width_;
};

// Runs of three or more line breaks become one empty line; the text starts
// with no line break and ends with exactly one.
std::string tidy(const std::string& text) {
  std::string out;
  std::size_t breaks = 0;
  for (char ch : text) {
    breaks = (ch == '\n') ? breaks + 1 : 0;
    if (breaks <= 2) out += ch;
  }
  const std::size_t first = out.find_first_not_of('\n');
  if (first == std::string::npos) return "\n";
  const std::size_t last = out.find_last_not_of('\n');
  return out.substr(first, last - first + 1) + "\n";
}

// ---------------------------------------------------------------------------
// Parsing.

struct ParseError {
  std::string message;
};

struct HelpRequested {};

std::string argument_name(const Action& action) {
  return join(action.flags, "/");
}

ParseError argument_error(const Action& action, const std::string& message) {
  return {"argument " + argument_name(action) + ": " + message};
}

const Action* find_flag(const std::vector<Action>& actions, std::string_view flag) {
  for (const Action& action : actions) {
    for (const std::string& candidate : action.flags) {
      if (candidate == flag) return &action;
    }
  }
  return nullptr;
}

struct OptionMatch {
  const Action* action = nullptr;  // nullptr: looks like an option nobody knows
  std::string flag;
  std::optional<std::string> explicit_value;
};

// Every flag the argument may abbreviate. With two dashes the abbreviation
// ends at "="; with one dash the whole argument is the abbreviation, and a
// two-character flag may carry its value glued on ("-hx").
std::vector<OptionMatch> prefix_matches(const std::vector<Action>& actions, std::string_view arg) {
  std::vector<OptionMatch> matches;
  const bool double_dash = arg[1] == '-';
  std::string_view prefix = arg;
  std::optional<std::string> value;
  if (double_dash && arg.find('=') != std::string_view::npos) {
    prefix = arg.substr(0, arg.find('='));
    value = std::string(arg.substr(arg.find('=') + 1));
  }
  for (const Action& action : actions) {
    for (const std::string& flag : action.flags) {
      if (!double_dash && flag == arg.substr(0, 2)) {
        matches.push_back({&action, flag, std::string(arg.substr(2))});
      } else if (flag.starts_with(prefix)) {
        matches.push_back({&action, flag, value});
      }
    }
  }
  return matches;
}

// nullopt: the argument is a value. Throws ParseError for an ambiguous prefix.
std::optional<OptionMatch> classify(const std::vector<Action>& actions, std::string_view arg) {
  if (arg.empty() || arg[0] != '-') return std::nullopt;
  if (const Action* exact = find_flag(actions, arg))
    return OptionMatch{exact, std::string(arg), {}};
  if (arg.size() == 1) return std::nullopt;
  if (const auto equals = arg.find('='); equals != std::string_view::npos) {
    const std::string_view flag = arg.substr(0, equals);
    if (const Action* action = find_flag(actions, flag)) {
      return OptionMatch{action, std::string(flag), std::string(arg.substr(equals + 1))};
    }
  }
  const std::vector<OptionMatch> matches = prefix_matches(actions, arg);
  if (matches.size() > 1) {
    std::vector<std::string> flags;
    for (const OptionMatch& match : matches) flags.push_back(match.flag);
    throw ParseError{"ambiguous option: " + std::string(arg) + " could match " + join(flags, ", ")};
  }
  if (matches.size() == 1) return matches.front();
  if (looks_like_negative_number(arg)) return std::nullopt;
  if (arg.find(' ') != std::string_view::npos) return std::nullopt;
  return OptionMatch{nullptr, std::string(arg), {}};
}

class Consumer {
 public:
  Consumer(const std::vector<Action>& actions, const std::vector<std::string>& args)
      : actions_(actions), args_(args) {
    for (std::size_t k = 0; k < args.size(); ++k) {
      if (args[k] == "--") break;  // everything after it is a value
      options_[k] = classify(actions, args[k]);
    }
  }

  // Throws ParseError or HelpRequested.
  std::map<std::string, std::string> run() {
    std::size_t at = 0;
    while (at < args_.size()) at = is_option(at) ? consume_option(at) : skip(at);
    std::vector<std::string> missing;
    for (const Action& action : actions_) {
      if (action.required && !seen_.contains(&action)) missing.push_back(argument_name(action));
    }
    if (!missing.empty()) {
      throw ParseError{"the following arguments are required: " + join(missing, ", ")};
    }
    if (!extras_.empty()) throw ParseError{"unrecognized arguments: " + join(extras_, " ")};
    return values_;
  }

 private:
  struct Taken {
    const Action* action;
    std::optional<std::string> value;
  };

  bool is_option(std::size_t at) const {
    const auto found = options_.find(at);
    return found != options_.end() && found->second.has_value();
  }

  std::size_t skip(std::size_t at) {
    extras_.push_back(args_[at]);
    return at + 1;
  }

  std::size_t consume_option(std::size_t at) {
    OptionMatch match = *options_.at(at);
    if (match.action == nullptr) return skip(at);
    std::vector<Taken> taken;
    std::size_t next = at + 1;
    while (match.explicit_value && !match.action->takes_value) {
      taken.push_back({match.action, std::nullopt});
      match = chained_flag(match);
    }
    if (match.explicit_value) {
      taken.push_back({match.action, match.explicit_value});
    } else if (match.action->takes_value) {
      if (!is_value(next)) throw argument_error(*match.action, "expected one argument");
      taken.push_back({match.action, args_[next++]});
    } else {
      taken.push_back({match.action, std::nullopt});
    }
    for (const Taken& item : taken) take(item);
    return next;
  }

  bool is_value(std::size_t at) const {
    return at < args_.size() && args_[at] != "--" && !is_option(at);
  }

  // "-hx": a one-dash flag that takes no value passes the rest of the
  // argument on as further one-character flags ("-hh" is -h twice).
  OptionMatch chained_flag(const OptionMatch& match) const {
    const std::string& rest = *match.explicit_value;
    if (match.flag[1] == '-' || rest.empty()) throw ignored_explicit(match);
    const std::size_t first_size = pytext::char_at(rest, 0).size;
    const std::string flag = "-" + rest.substr(0, first_size);
    const Action* action = find_flag(actions_, flag);
    if (action == nullptr) throw ignored_explicit(match);
    std::optional<std::string> remaining;
    if (rest.size() > first_size) remaining = rest.substr(first_size);
    return {action, flag, remaining};
  }

  static ParseError ignored_explicit(const OptionMatch& match) {
    return argument_error(*match.action,
                          "ignored explicit argument " + pytext::repr(*match.explicit_value));
  }

  void take(const Taken& item) {
    seen_.insert(item.action);
    if (!item.action->takes_value) throw HelpRequested{};
    const std::string& value = *item.value;
    // A lone "--" given with "=" is dropped like any "--", leaving no value;
    // the option then holds empty text.
    if (value == "--") {
      values_[item.action->dest] = "";
      return;
    }
    check_choice(*item.action, value);
    values_[item.action->dest] = value;
  }

  static void check_choice(const Action& action, const std::string& value) {
    const auto& choices = action.choices;
    if (choices.empty() || std::find(choices.begin(), choices.end(), value) != choices.end()) {
      return;
    }
    // The refused value stands in single quotes whatever it holds; the
    // choices are written as the conventions' repr writes them.
    std::vector<std::string> quoted_choices;
    for (const std::string& choice : choices) quoted_choices.push_back(pytext::repr(choice));
    throw argument_error(action, "invalid choice: " + pytext::single_quoted(value) +
                                     " (choose from " + join(quoted_choices, ", ") + ")");
  }

  const std::vector<Action>& actions_;
  const std::vector<std::string>& args_;
  std::map<std::size_t, std::optional<OptionMatch>> options_;
  std::set<const Action*> seen_;
  std::vector<std::string> extras_;
  std::map<std::string, std::string> values_;
};

}  // namespace

ArgParser::ArgParser(std::string prog, std::string description)
    : prog_(std::move(prog)), description_(std::move(description)) {
  actions_.push_back(
      {{"-h", "--help"}, "help", false, false, {}, "show this help message and exit"});
}

void ArgParser::add_option(OptionSpec option) {
  actions_.push_back({{std::move(option.flag)},
                      std::move(option.dest),
                      option.required,
                      true,
                      std::move(option.choices),
                      std::move(option.help)});
}

std::string ArgParser::format_usage(int columns) const {
  return tidy(Layout(prog_, actions_, columns).usage_block());
}

std::string ArgParser::format_help(int columns) const {
  const Layout layout(prog_, actions_, columns);
  return tidy(layout.usage_block() + description_ + "\n\n" + layout.options_section());
}

ArgParseResult ArgParser::parse(const std::vector<std::string>& args, int columns) const {
  ArgParseResult result;
  try {
    result.values = Consumer(actions_, args).run();
  } catch (const HelpRequested&) {
    result.kind = ArgParseResult::Kind::Help;
    result.out = format_help(columns);
  } catch (const ParseError& error) {
    result.kind = ArgParseResult::Kind::Error;
    result.err = format_usage(columns) + prog_ + ": error: " + error.message + "\n";
    result.exit_status = 2;
  }
  return result;
}

}  // namespace quillon::ui
