/*
 * Checks the command line parser by comparing its outcome (kind, exit status, both output texts,
 * stored values) with exact expectations, and checks how the output width is chosen. Most cases go
 * through parse(), which puts a fixed program path in front of the arguments; tests about the
 * program name or odd argument lists call parse_cli_args directly. The help and usage texts for 80
 * columns are constants shared by several tests, so a change of wording shows up in many of them.
 * Only the last test touches process state, the COLUMNS variable, and it puts the old value back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ui/cli_args.h"
#include "ui/terminal_size.h"

namespace quillon::ui {
namespace {

using Args = std::vector<std::string>;
using Kind = ParseOutcome::Kind;

// Puts a full path in argv[0], so the expected texts also depend on its being cut to QuillonCLI.
// The width is passed in rather than read from a terminal, which keeps the results the same
// wherever the tests run.
ParseOutcome parse(const Args& args, int columns = 80) {
  Args argv = {"/opt/quillon/bin/QuillonCLI"};
  argv.insert(argv.end(), args.begin(), args.end());
  return parse_cli_args(argv, columns);
}

// Blank lines, indents and the final newline all count in the comparison. Help text begins after
// 24 characters. "  -pip CLIENT_PROXY_IP" is 22 long and still leaves two spaces before it, while
// "  -pur CLIENT_PROXY_USERNAME" is 28 long, so its help goes on the next line.
const std::string kHelp80 =
    R"(usage: QuillonCLI [-h] --action {reg,info} [-token CLIENT_TOKEN]
                  [-pr {True,False}] [-pur CLIENT_PROXY_USERNAME]
                  [-ppa CLIENT_PROXY_PASSWORD] [-pip CLIENT_PROXY_IP]
                  [-ppo CLIENT_PROXY_PORT]

Quillon CLI client from Nimbrel

optional arguments:
  -h, --help            show this help message and exit
  --action {reg,info}   Action that needs to be performed.
                        reg: To register new client.
                        info: To get details about currently registered client.
  -token CLIENT_TOKEN   (Required for action=reg)token.
  -pr {True,False}      (Optional for action=reg)True if proxy info is required.
  -pur CLIENT_PROXY_USERNAME
                        (Required for "action=reg -pr")Proxy username.
  -ppa CLIENT_PROXY_PASSWORD
                        (Required for "action=reg -pr")Proxy Password.
  -pip CLIENT_PROXY_IP  (Required for "action=reg -pr")Proxy ip.
  -ppo CLIENT_PROXY_PORT
                        (Required for "action=reg -pr")Proxy port.
)";

// The usage block alone, as it stands before the reason in an error. The same lines open kHelp80,
// so a change to an option's synopsis has to be made in both.
const std::string kUsage80 =
    R"(usage: QuillonCLI [-h] --action {reg,info} [-token CLIENT_TOKEN]
                  [-pr {True,False}] [-pur CLIENT_PROXY_USERNAME]
                  [-ppa CLIENT_PROXY_PASSWORD] [-pip CLIENT_PROXY_IP]
                  [-ppo CLIENT_PROXY_PORT]
)";

// ---------------------------------------------------------------- help

TEST(CliHelp, HelpAt80ColumnsIsExact) {
  const ParseOutcome outcome = parse({"-h"});
  EXPECT_EQ(outcome.kind, Kind::Help);
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(outcome.out, kHelp80);
  EXPECT_EQ(outcome.err, "");
}

// The help column stays at 25 whatever the width (the conventions' own
// formatter would move it left below 46 columns); only the usage block is
// wrapped to the width, and help lines are never re-wrapped.
TEST(CliHelp, HelpColumnStaysAt25AtAnyWidth) {
  // The part that must not change with the width, from the newline before the heading to the end.
  // The description above it is not included and is added by hand in the comparison below.
  const std::string options = kHelp80.substr(kHelp80.find("\noptional arguments:\n"));
  const std::string narrow_usage = R"(usage: QuillonCLI [-h]
                  --action
                  {reg,info}
                  [-token CLIENT_TOKEN]
                  [-pr {True,False}]
                  [-pur CLIENT_PROXY_USERNAME]
                  [-ppa CLIENT_PROXY_PASSWORD]
                  [-pip CLIENT_PROXY_IP]
                  [-ppo CLIENT_PROXY_PORT]
)";
  // At 30 columns a line holds 28 characters. "usage: QuillonCLI [-h]" takes 22 and " --action"
  // would make it 31, so it moves down. A piece longer than the room left, such as "[-ppa
  // CLIENT_PROXY_PASSWORD]", stands on its own line uncut.
  EXPECT_EQ(parse({"--help"}, 30).out,
            narrow_usage + "\nQuillon CLI client from Nimbrel\n" + options);
  // 45 and 46 are the two sides of the point where the conventions' formatter would start to move
  // the column; 1 and 100000 try the extremes.
  for (const int columns : {1, 10, 40, 45, 46, 80, 200, 100000}) {
    const std::string out = parse({"-h"}, columns).out;
    // Asserted first, because substr with npos as its start throws instead of giving a readable
    // failure.
    ASSERT_NE(out.find("\noptional arguments:\n"), std::string::npos) << columns;
    EXPECT_EQ(out.substr(out.find("\noptional arguments:\n")), options) << columns;
  }
}

// Help is printed when -h is consumed: errors to its left win, anything to
// its right is never looked at.
TEST(CliHelp, HelpWhereverItIsConsumed) {
  // In {"-h", "--action", "bogus", "-token"} the parse ends at -h, so neither the bad choice nor
  // the missing token value is reported. Ambiguous prefixes are the exception: {"-h", "-p"} is an
  // error and stands in the error table below.
  const std::vector<Args> cases = {
      {"-h"},
      {"--help"},
      {"--he"},
      {"--h"},
      {"-hh"},
      {"--action", "reg", "-token", "t", "-h"},
      {"-h", "--action", "bogus", "-token"},
      {"--action", "info", "--help", "unknown", "-pr", "maybe"},
      {"-token", "x", "-h", "-ppo"},
  };
  for (const Args& args : cases) {
    const ParseOutcome outcome = parse(args);
    EXPECT_EQ(outcome.kind, Kind::Help) << args.front();
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.out, kHelp80);
    EXPECT_EQ(outcome.err, "");
  }
}

// ---------------------------------------------------------------- usage

struct UsageCase {
  // The program path as given; the usage shows its base name.
  std::string argv0;
  int columns;
  // The usage block with its last newline, which must open both the error text and the help.
  std::string usage;
};

// Lines are filled up to two characters less than the width. The name leads the synopsis while
// "usage: " and the name take at most three quarters of that; later lines are then indented to the
// first piece. Otherwise the name stands alone and the pieces are indented by 7.
TEST(CliUsage, WrapsToTheTerminalWidth) {
  // For the 28 character name, 7 + 28 = 35. At 50 columns the limit is 0.75 * 48 = 36, so it
  // leads; at 45 it is 0.75 * 43 = 32.25, so it stands alone. At 40 columns "usage: QuillonCLI
  // [-h] --action" is 31 long and " {reg,info}" would make it 42, over the 38 allowed.
  const std::vector<UsageCase> cases = {
      // Fits exactly on one line (189 characters, width 191 - 2).
      {"QuillonCLI", 191,
       "usage: QuillonCLI [-h] --action {reg,info} [-token CLIENT_TOKEN] [-pr {True,False}] "
       "[-pur CLIENT_PROXY_USERNAME] [-ppa CLIENT_PROXY_PASSWORD] [-pip CLIENT_PROXY_IP] "
       "[-ppo CLIENT_PROXY_PORT]\n"},
      // One column less and the last piece moves.
      {"QuillonCLI", 190,
       "usage: QuillonCLI [-h] --action {reg,info} [-token CLIENT_TOKEN] [-pr {True,False}] "
       "[-pur CLIENT_PROXY_USERNAME] [-ppa CLIENT_PROXY_PASSWORD] [-pip CLIENT_PROXY_IP]\n"
       "                  [-ppo CLIENT_PROXY_PORT]\n"},
      {"QuillonCLI", 80, kUsage80},
      // "--action" and its value are separate pieces and may part.
      {"QuillonCLI", 40,
       "usage: QuillonCLI [-h] --action\n"
       "                  {reg,info}\n"
       "                  [-token CLIENT_TOKEN]\n"
       "                  [-pr {True,False}]\n"
       "                  [-pur CLIENT_PROXY_USERNAME]\n"
       "                  [-ppa CLIENT_PROXY_PASSWORD]\n"
       "                  [-pip CLIENT_PROXY_IP]\n"
       "                  [-ppo CLIENT_PROXY_PORT]\n"},
      // Very narrow: the name no longer counts as short and stands alone.
      {"QuillonCLI", 10,
       "usage: QuillonCLI\n"
       "       [-h]\n"
       "       --action\n"
       "       {reg,info}\n"
       "       [-token CLIENT_TOKEN]\n"
       "       [-pr {True,False}]\n"
       "       [-pur CLIENT_PROXY_USERNAME]\n"
       "       [-ppa CLIENT_PROXY_PASSWORD]\n"
       "       [-pip CLIENT_PROXY_IP]\n"
       "       [-ppo CLIENT_PROXY_PORT]\n"},
      {"QuillonCLI", 0,
       "usage: QuillonCLI\n"
       "       [-h]\n"
       "       --action\n"
       "       {reg,info}\n"
       "       [-token CLIENT_TOKEN]\n"
       "       [-pr {True,False}]\n"
       "       [-pur CLIENT_PROXY_USERNAME]\n"
       "       [-ppa CLIENT_PROXY_PASSWORD]\n"
       "       [-pip CLIENT_PROXY_IP]\n"
       "       [-ppo CLIENT_PROXY_PORT]\n"},
      // A name up to three quarters of the width still leads the synopsis...
      {"quillon_command_line_tool_v2", 50,
       "usage: quillon_command_line_tool_v2 [-h]\n"
       "                                    --action\n"
       "                                    {reg,info}\n"
       "                                    [-token CLIENT_TOKEN]\n"
       "                                    [-pr {True,False}]\n"
       "                                    [-pur CLIENT_PROXY_USERNAME]\n"
       "                                    [-ppa CLIENT_PROXY_PASSWORD]\n"
       "                                    [-pip CLIENT_PROXY_IP]\n"
       "                                    [-ppo CLIENT_PROXY_PORT]\n"},
      // Exactly three quarters (7 + 8 = 0.75 * 20) still counts as short.
      {"quillon1", 22,
       "usage: quillon1 [-h]\n"
       "                --action\n"
       "                {reg,info}\n"
       "                [-token CLIENT_TOKEN]\n"
       "                [-pr {True,False}]\n"
       "                [-pur CLIENT_PROXY_USERNAME]\n"
       "                [-ppa CLIENT_PROXY_PASSWORD]\n"
       "                [-pip CLIENT_PROXY_IP]\n"
       "                [-ppo CLIENT_PROXY_PORT]\n"},
      // ...a longer one gets a line of its own.
      {"quillon_command_line_tool_v2", 45,
       "usage: quillon_command_line_tool_v2\n"
       "       [-h] --action {reg,info}\n"
       "       [-token CLIENT_TOKEN]\n"
       "       [-pr {True,False}]\n"
       "       [-pur CLIENT_PROXY_USERNAME]\n"
       "       [-ppa CLIENT_PROXY_PASSWORD]\n"
       "       [-pip CLIENT_PROXY_IP]\n"
       "       [-ppo CLIENT_PROXY_PORT]\n"},
      // Widths count characters: 186 characters (193 bytes) fit in 186.
      {"/usr/bin/\xD0\x9A\xD0\xB2\xD0\xB8\xD0\xBB\xD0\xBB\xD0\xBE\xD0\xBD", 188,
       "usage: \xD0\x9A\xD0\xB2\xD0\xB8\xD0\xBB\xD0\xBB\xD0\xBE\xD0\xBD [-h] --action {reg,info} "
       "[-token CLIENT_TOKEN] [-pr {True,False}] [-pur CLIENT_PROXY_USERNAME] "
       "[-ppa CLIENT_PROXY_PASSWORD] [-pip CLIENT_PROXY_IP] [-ppo CLIENT_PROXY_PORT]\n"},
  };
  for (const UsageCase& c : cases) {
    // With no arguments the missing --action is an error, which brings the usage block out on
    // standard error.
    const ParseOutcome outcome = parse_cli_args({c.argv0}, c.columns);
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    const std::string prog = c.argv0.substr(c.argv0.find_last_of('/') + 1);
    EXPECT_EQ(outcome.err,
              c.usage + prog + ": error: the following arguments are required: --action\n")
        << c.argv0 << " at " << c.columns;
    // The help must open with the same block. Only that much is compared, since the text after it
    // does not depend on the width.
    EXPECT_EQ(parse_cli_args({c.argv0, "-h"}, c.columns).out.substr(0, c.usage.size()), c.usage);
  }
}

// Both separators count whatever platform the tests run on: C:\tools/mixed\QuillonCLI.exe is cut
// after the last of either kind, and the extension stays. The --action without a value gives an
// error, which shows the name twice, in the usage and before the reason.
TEST(CliUsage, ProgramNameIsTheBaseNameWithEitherSeparator) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"QuillonCLI", "QuillonCLI"},
      {"./QuillonCLI", "QuillonCLI"},
      {"/opt/quillon/bin/QuillonCLI", "QuillonCLI"},
      {R"(C:\Program Files\Nimbrel\Quillon\QuillonCLI.exe)", "QuillonCLI.exe"},
      {R"(C:\tools/mixed\QuillonCLI.exe)", "QuillonCLI.exe"},
  };
  for (const auto& [argv0, prog] : cases) {
    const ParseOutcome outcome = parse_cli_args({argv0, "--action"}, 200);
    // 7 is the length of "usage: " and 6 that of " [-h] ", so the slice ends right after the first
    // option. At 200 columns the usage does not wrap.
    EXPECT_EQ(outcome.err.substr(0, 7 + prog.size() + 6), "usage: " + prog + " [-h] ") << argv0;
    // The newline in front makes the name begin its line, so a path left before it would fail the
    // check.
    EXPECT_NE(outcome.err.find("\n" + prog + ": error: argument --action: expected one argument\n"),
              std::string::npos)
        << outcome.err;
  }
}

// ---------------------------------------------------------------- errors

struct ErrorCase {
  Args args;
  // The text after "QuillonCLI: error: ", without the final newline.
  std::string reason;
};

// Exactly one reason is reported, and the table fixes which comes first. Ambiguous prefixes
// anywhere on the line win, then bad or missing values from left to right, then the missing
// --action, and unrecognized arguments come last. Moving one of these checks in the parser changes
// which message a user sees.
TEST(CliErrors, UsageAndReasonOnStandardErrorWithStatus2) {
  const std::string choose_action = " (choose from 'reg', 'info')";
  const std::string choose_proxy = " (choose from 'True', 'False')";
  // Near neighbours behave differently here. "-pp" is ambiguous, but "-pp=1" is merely
  // unrecognized; "-tok=abc" is unrecognized although "-tok" with a separate value works, while
  // "--act=reg=1" is --action with everything after the first "=" as its value. Leftovers are
  // joined by one space each, so the empty argument in "-x", "y", "", "z" shows as two spaces.
  // After "--" everything is left over, even "-token".
  const std::vector<ErrorCase> cases = {
      // Required option, checked after everything else is consumed...
      {{}, "the following arguments are required: --action"},
      {{"-token", "t", "-pr", "True"}, "the following arguments are required: --action"},
      {{"--actionx", "reg"}, "the following arguments are required: --action"},
      // ...but before leftovers are reported.
      {{"extra"}, "the following arguments are required: --action"},
      {{"--action", "reg", "extra"}, "unrecognized arguments: extra"},
      {{"--action", "reg", "-x", "y", "", "z"}, "unrecognized arguments: -x y  z"},
      {{"--action", "reg", "-tok=abc"}, "unrecognized arguments: -tok=abc"},
      {{"--action", "reg", "-tokenabc"}, "unrecognized arguments: -tokenabc"},
      {{"--action", "reg", "-pp=1"}, "unrecognized arguments: -pp=1"},
      {{"--action", "reg", "-"}, "unrecognized arguments: -"},
      {{"--action", "reg", "--"}, "unrecognized arguments: --"},
      {{"--action", "reg", "--", "-token", "t"}, "unrecognized arguments: -- -token t"},
      {{"--action", "reg", "-ppo", "3", "-1e5"}, "unrecognized arguments: -1e5"},
      {{"--action", "reg", "---action", "reg"}, "unrecognized arguments: ---action reg"},
      // Choices.
      {{"--action", "x"}, "argument --action: invalid choice: 'x'" + choose_action},
      {{"--action", "Reg"}, "argument --action: invalid choice: 'Reg'" + choose_action},
      {{"--action="}, "argument --action: invalid choice: ''" + choose_action},
      {{"--act=reg=1"}, "argument --action: invalid choice: 'reg=1'" + choose_action},
      {{"--action", "reg", "-pr", "yes"}, "argument -pr: invalid choice: 'yes'" + choose_proxy},
      {{"--action", "reg", "-pr=true"}, "argument -pr: invalid choice: 'true'" + choose_proxy},
      // The first refusal from the left wins, also among repetitions.
      {{"--action", "x", "--action", "reg"},
       "argument --action: invalid choice: 'x'" + choose_action},
      {{"--action", "x", "-token"}, "argument --action: invalid choice: 'x'" + choose_action},
      {{"-token", "--action", "x"}, "argument -token: expected one argument"},
      // Missing values: an option, "--" or the end is no value.
      {{"--action"}, "argument --action: expected one argument"},
      {{"--action", "reg", "-token"}, "argument -token: expected one argument"},
      {{"--action", "reg", "-token", "-pr", "True"}, "argument -token: expected one argument"},
      {{"--action", "reg", "-token", "--", "t"}, "argument -token: expected one argument"},
      {{"--action", "reg", "-ppo", "-x"}, "argument -ppo: expected one argument"},
      {{"--action", "reg", "-token", "-h"}, "argument -token: expected one argument"},
      // Ambiguous prefixes are found before anything is consumed, wherever
      // they stand, even in a value's place.
      {{"-p"}, "ambiguous option: -p could match -pr, -pur, -ppa, -pip, -ppo"},
      {{"--action", "x", "-pp", "1"}, "ambiguous option: -pp could match -ppa, -ppo"},
      {{"--action", "reg", "-token", "-p"},
       "ambiguous option: -p could match -pr, -pur, -ppa, -pip, -ppo"},
      {{"--=x"}, "ambiguous option: --=x could match --help, --action"},
      {{"-h", "-p"}, "ambiguous option: -p could match -pr, -pur, -ppa, -pip, -ppo"},
      // -h takes no value.
      {{"-hx"}, "argument -h/--help: ignored explicit argument 'x'"},
      {{"-h=x"}, "argument -h/--help: ignored explicit argument 'x'"},
      {{"-h=x y"}, "argument -h/--help: ignored explicit argument 'x y'"},
      {{"-hhxy"}, "argument -h/--help: ignored explicit argument 'xy'"},
      {{"-h-"}, "argument -h/--help: ignored explicit argument '-'"},
      {{"-h="}, "argument -h/--help: ignored explicit argument ''"},
      {{"--help=x"}, "argument -h/--help: ignored explicit argument 'x'"},
      {{"--he=1"}, "argument -h/--help: ignored explicit argument '1'"},
      {{"--help="}, "argument -h/--help: ignored explicit argument ''"},
      {{"--action", "reg", "-hx"}, "argument -h/--help: ignored explicit argument 'x'"},
  };
  for (const ErrorCase& c : cases) {
    const ParseOutcome outcome = parse(c.args);
    EXPECT_EQ(outcome.kind, Kind::Error) << c.reason;
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_EQ(outcome.out, "");
    // The whole text is compared, so a second message or a stray line fails too.
    EXPECT_EQ(outcome.err, kUsage80 + "QuillonCLI: error: " + c.reason + "\n");
  }
}

// A refused value stands in single quotes whatever it holds (where the
// conventions' repr would switch to double quotes or escape the quote);
// what cannot print is escaped as repr escapes it.
TEST(CliErrors, RefusedValuesAreQuotedAndEscaped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"it's", R"('it's')"},
      {R"(say "hi")", R"('say "hi"')"},
      {R"(a"b'c)", R"('a"b'c')"},
      {"a\tb\\", R"('a\tb\\')"},
      {"line\nnext\r", R"('line\nnext\r')"},
      {std::string("\x01\x7f\x1b", 3), R"('\x01\x7f\x1b')"},
      {"caf\xC3\xA9 \xE2\x9C\x93", "'caf\xC3\xA9 \xE2\x9C\x93'"},
      {"\xC2\xA0\xC2\x85", R"('\xa0\x85')"},
      {"\xE2\x80\xA8\xEF\xBB\xBF", R"('\u2028\ufeff')"},
      {"\xF3\xA0\x80\x81", R"('\U000e0001')"},
      {"\xFF\xC3", R"('\udcff\udcc3')"},
      {"\xED\xA0\x80", R"('\udced\udca0\udc80')"},
      {std::string("a\0b", 3), R"('a\x00b')"},
  };
  for (const auto& [value, shown] : cases) {
    // A value added to the table should not begin with "-": the parser could take it for an option
    // and report a missing value instead of a refused choice.
    const ParseOutcome outcome = parse({"--action", value});
    EXPECT_EQ(outcome.err, kUsage80 + "QuillonCLI: error: argument --action: invalid choice: " +
                               shown + " (choose from 'reg', 'info')\n")
        << shown;
  }
}

// ---------------------------------------------------------------- values

struct ParsedCase {
  Args args;
  // Filled by position in the table: action, token, proxy, username, password, ip and port. A new
  // field in the middle of CliArgs would shift the values after it.
  CliArgs expected;
};

// Compares field by field, so a failure names the field and the label names the case. A field
// added to CliArgs goes unchecked until it has a line here.
void expect_same(const CliArgs& actual, const CliArgs& expected, const std::string& label) {
  EXPECT_EQ(actual.action, expected.action) << label;
  EXPECT_EQ(actual.client_token, expected.client_token) << label;
  EXPECT_EQ(actual.client_proxy, expected.client_proxy) << label;
  EXPECT_EQ(actual.client_proxy_username, expected.client_proxy_username) << label;
  EXPECT_EQ(actual.client_proxy_password, expected.client_proxy_password) << label;
  EXPECT_EQ(actual.client_proxy_ip, expected.client_proxy_ip) << label;
  EXPECT_EQ(actual.client_proxy_port, expected.client_proxy_port) << label;
}

// The brackets keep empty arguments and spaces visible: {"-token", ""} becomes "[-token][]". An
// empty list gives an empty label.
std::string label_of(const Args& args) {
  std::string label;
  for (const std::string& arg : args) label += "[" + arg + "]";
  return label;
}

// Values are kept as text with no conversion or range check, so a port may be "-1.5" or end in a
// newline. An option that was not given stays nullopt, while one given an empty value holds "",
// and the table keeps the two apart.
TEST(CliValues, OptionsAreStoredAsGiven) {
  const auto none = std::nullopt;
  // An argument that starts with "-" is accepted in a value's place if it reads as a negative
  // number (also with a digit outside ASCII), holds a space, or is a lone "-"; "-x" there is an
  // error in the table above. A beginning must fit one option only: "-pu" can only be -pur,
  // whereas "-pp" fits both -ppa and -ppo.
  const std::vector<ParsedCase> cases = {
      {{"--action", "info"}, {"info", none, none, none, none, none, none}},
      {{"--action", "reg", "-token", "t", "-pr", "True", "-pur", "u", "-ppa", "p", "-pip",
        "10.0.0.1", "-ppo", "3128"},
       {"reg", "t", "True", "u", "p", "10.0.0.1", "3128"}},
      // Unique beginnings and "=" values.
      {{"--act", "reg", "-tok", "t"}, {"reg", "t", none, none, none, none, none}},
      {{"--a=info", "-pu", "u"}, {"info", none, none, "u", none, none, none}},
      {{"--act=reg", "-token=a=b", "-pr=False"}, {"reg", "a=b", "False", none, none, none, none}},
      {{"-pi", "::1", "--action", "reg"}, {"reg", none, none, none, none, "::1", none}},
      // Empty values, with "=" or as the next argument.
      {{"--action", "reg", "-token="}, {"reg", "", none, none, none, none, none}},
      {{"--action", "reg", "-token", ""}, {"reg", "", none, none, none, none, none}},
      // Values that look like negative numbers or hold a space are values.
      {{"--action", "reg", "-ppo", "-1"}, {"reg", none, none, none, none, none, "-1"}},
      {{"--action", "reg", "-ppo", "-1.5"}, {"reg", none, none, none, none, none, "-1.5"}},
      {{"--action", "reg", "-ppo", "-.5"}, {"reg", none, none, none, none, none, "-.5"}},
      {{"--action", "reg", "-ppo", "-65536\n"}, {"reg", none, none, none, none, none, "-65536\n"}},
      {{"--action", "reg", "-ppo", "-\xD9\xA3"},
       {"reg", none, none, none, none, none, "-\xD9\xA3"}},
      {{"--action", "reg", "-ppa", "-x y"}, {"reg", none, none, none, "-x y", none, none}},
      {{"--action", "reg", "-ppa", "--pass word"},
       {"reg", none, none, none, "--pass word", none, none}},
      {{"--action", "reg", "-token", "-"}, {"reg", "-", none, none, none, none, none}},
      {{"--action", "reg", "-pur", "\xD0\xBF\xD0\xBE\xD0\xBB\xD1\x8C \xE2\x9C\x93"},
       {"reg", none, none, "\xD0\xBF\xD0\xBE\xD0\xBB\xD1\x8C \xE2\x9C\x93", none, none, none}},
      // Repetition: the last one wins.
      {{"--action", "info", "--action", "reg"}, {"reg", none, none, none, none, none, none}},
      {{"-token", "a", "--action", "reg", "-tok", "b"}, {"reg", "b", none, none, none, none, none}},
      // A lone "--" given with "=" is dropped and leaves empty text.
      {{"--action", "reg", "-token=--"}, {"reg", "", none, none, none, none, none}},
  };
  for (const ParsedCase& c : cases) {
    const ParseOutcome outcome = parse(c.args);
    // Ends the test at the first case that does not parse, since comparing its fields would only
    // add noise; the parser's own message is shown with the label.
    ASSERT_EQ(outcome.kind, Kind::Parsed) << label_of(c.args) << "\n" << outcome.err;
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
    expect_same(outcome.args, c.expected, label_of(c.args));
  }
}

// A fixed buffer or a length limit below 200000 characters anywhere on the way would cut the token
// and fail the comparison.
TEST(CliValues, LongArgumentsSurviveWhole) {
  const std::string token(200000, 't');
  const ParseOutcome outcome = parse({"--action", "reg", "-token", token});
  ASSERT_EQ(outcome.kind, Kind::Parsed);
  EXPECT_EQ(outcome.args.client_token, token);
}

// ---------------------------------------------------------------- odd argv

struct OddCase {
  // The complete list including the program name, which may be empty or absent.
  Args argv;
  Kind kind;
  std::string err_tail;  // the end of standard error
};

// Goes to parse_cli_args directly, because parse() would add a program name and hide the cases
// without one. An empty list is treated like an empty name: the reason line then begins with ":
// error:". Bytes that are not UTF-8 come back unchanged in leftovers and in the program name.
TEST(CliOddArgv, NeverCrashesAndStillAnswers) {
  // Far longer than any option, so it is no option's beginning and ends up among the leftovers,
  // whereas a plain "-p" is ambiguous.
  const std::string long_dashes = "-" + std::string(100000, 'p');
  // The length 10 keeps the zero byte and the x in "--action\0x". That makes it a different
  // argument from --action, so the required option is still missing; a comparison that stopped at
  // the zero byte would wrongly accept it.
  const std::vector<OddCase> cases = {
      {{}, Kind::Error, "\n: error: the following arguments are required: --action\n"},
      {{""}, Kind::Error, "\n: error: the following arguments are required: --action\n"},
      {{"", ""}, Kind::Error, "\n: error: the following arguments are required: --action\n"},
      {{"Q", "--action", "info", ""}, Kind::Error, "Q: error: unrecognized arguments: \n"},
      {{"Q", "--action", "info", "-", "--", "---"},
       Kind::Error,
       "Q: error: unrecognized arguments: - -- ---\n"},
      {{"Q", std::string(100000, 'x')},
       Kind::Error,
       "Q: error: the following arguments are required: --action\n"},
      {{"Q", "--action", "info", long_dashes},
       Kind::Error,
       "Q: error: unrecognized arguments: " + long_dashes + "\n"},
      {{"Q", "-pp" + std::string(1000, 'o')},
       Kind::Error,
       "Q: error: the following arguments are required: --action\n"},
      {{"Q", std::string("--action\0x", 10), "info"},
       Kind::Error,
       "Q: error: the following arguments are required: --action\n"},
      {{"Q", "--action", "info", "\xFF\xFE"},
       Kind::Error,
       "Q: error: unrecognized arguments: \xFF\xFE\n"},
      {{"Q", "-\xC3", "--action", "info"},
       Kind::Error,
       "Q: error: unrecognized arguments: -\xC3\n"},
      {{"Q\xE2\x9C\x93", "-h\xE2\x9C\x93"},
       Kind::Error,
       "Q\xE2\x9C\x93: error: argument -h/--help: ignored explicit argument '\xE2\x9C\x93'\n"},
      {{"Q", "--action", "info", "-token", std::string(1, '\0')}, Kind::Parsed, ""},
  };
  for (const OddCase& c : cases) {
    const ParseOutcome outcome = parse_cli_args(c.argv, 80);
    // The label is cut to 80 characters because some arguments are 100000 long.
    EXPECT_EQ(outcome.kind, c.kind) << label_of(c.argv).substr(0, 80);
    EXPECT_EQ(outcome.exit_status, c.kind == Kind::Error ? 2 : 0);
    // The subtraction below is unsigned and would wrap if the text were shorter than the expected
    // tail, so this check has to stop the test first.
    ASSERT_GE(outcome.err.size(), c.err_tail.size());
    EXPECT_EQ(outcome.err.substr(outcome.err.size() - c.err_tail.size()), c.err_tail);
  }
}

// Without a name the synopsis starts right after "usage: "; when it wraps,
// the empty name still takes its place before the first piece.
TEST(CliOddArgv, EmptyProgramName) {
  // A path that ends in a slash has an empty base name. The wrapped lines are indented by 7 + 0 +
  // 1 = 8: "usage: ", the empty name and the space after it, which is also why two spaces follow
  // the colon.
  EXPECT_EQ(parse_cli_args({"/usr/bin/"}, 80).err,
            "usage:  [-h] --action {reg,info} [-token CLIENT_TOKEN] [-pr {True,False}]\n"
            "        [-pur CLIENT_PROXY_USERNAME] [-ppa CLIENT_PROXY_PASSWORD]\n"
            "        [-pip CLIENT_PROXY_IP] [-ppo CLIENT_PROXY_PORT]\n"
            ": error: the following arguments are required: --action\n");
  // On one line the empty name adds no space of its own; 12 is the length of "usage: [-h] ".
  EXPECT_EQ(parse_cli_args({""}, 200).err.substr(0, 12), "usage: [-h] ");
}

// ---------------------------------------------------------------- COLUMNS

TEST(CliColumns, PositiveIntegerInColumnsWinsOverTheTerminal) {
  const auto none = std::nullopt;
  struct Case {
    // The text of COLUMNS; nullptr means that it is not set.
    const char* variable;
    // The terminal's own width, or nullopt when there is none to ask.
    std::optional<int> terminal;
    int columns;
  };
  // Surrounding white space, a plus sign, leading zeros and single underscores between digits are
  // accepted, so "1_000" is 1000, but a doubled, leading or trailing underscore spoils the number.
  // Zero, negative and unreadable text fall back to the terminal and then to 80. A number too
  // large to hold is not refused but becomes 100000.
  const std::vector<Case> cases = {
      {"100", 132, 100},    {" 120\n", 132, 120},
      {"+60", 132, 60},     {"007", 132, 7},
      {"1_000", 132, 1000}, {"1", none, 1},
      {nullptr, 132, 132},  {nullptr, none, 80},
      {"0", 132, 132},      {"0", none, 80},
      {"-5", 132, 132},     {"", 132, 132},
      {"abc", 132, 132},    {"12a", 132, 132},
      {"1__0", 132, 132},   {"_10", 132, 132},
      {"10_", 132, 132},    {"4.5", 132, 132},
      {"- 5", 132, 132},    {"99999999999999999999999", none, 100000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_columns(c.variable, c.terminal), c.columns)
        << (c.variable ? c.variable : "(unset)");
  }
}

// Changes the variable for the whole process; nullopt removes it.
void set_columns_variable(const std::optional<std::string>& value) {
#ifdef _WIN32
  // On Windows an empty value removes the variable, so nullopt and "" have the same effect here.
  _putenv_s("COLUMNS", value.value_or("").c_str());
#else
  if (value) {
    // The 1 lets setenv replace a value that is already there.
    setenv("COLUMNS", value->c_str(), 1);
  } else {
    unsetenv("COLUMNS");
  }
#endif
}

TEST(CliColumns, ReadsTheEnvironment) {
  std::optional<std::string> saved;
  // Copied into a string at once, because the pointer from getenv may no longer be valid after the
  // variable is changed.
  if (const char* current = std::getenv("COLUMNS")) saved = current;
  set_columns_variable("57");
  EXPECT_EQ(terminal_columns(), 57);
  set_columns_variable("wide");
  // "wide" is no number, so the width comes from the terminal the test runs in, if it has one. The
  // expected value is worked out the same way, which lets the test pass both in a terminal and
  // with redirected output.
  EXPECT_EQ(terminal_columns(), stdout_terminal_columns().value_or(80));
  // EXPECT checks do not leave the test, so this is reached even after a failure. An ASSERT above
  // would skip it and leave COLUMNS changed for later tests.
  set_columns_variable(saved);
}

}  // namespace
}  // namespace quillon::ui
