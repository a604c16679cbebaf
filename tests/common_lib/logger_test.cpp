/*
 * Follows log records from message text to files on disk: placeholders, function names, line
 * layout, levels, failure descriptions, the set-up banner, roll-over, the registry and threads.
 * Tests that check files log into a TempDir and read the result back, through file_logger for a
 * plain file or through the set-up functions where the banner or rotation matters. Loggers and the
 * process name are shared by the whole program. Each test therefore takes names built from its
 * own, and a test that renames the process has to put "MainProcess" back, because other tests
 * expect that name in their lines.
 */
#include "common_lib/logging/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common_lib/config/common_params.h"
#include "common_lib/host/host_info.h"
#include "common_lib/host/process_names.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace quillon::logging {
namespace {

namespace fs = std::filesystem;
using quillon::testing::TempDir;

// Splits at LF and drops it; a CR would stay on its line. A final line end adds no empty entry, so
// "a\nb\n" gives two lines, an unfinished last line is still returned, and an empty file gives
// none.
std::vector<std::string> read_lines(const fs::path& file) {
  const std::string text = TempDir::read(file);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    // When no LF is left, nl is npos and nl - start is still larger than what remains, so substr
    // returns the rest of the text.
    lines.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// The registry never forgets a logger, so every test takes its own names.
std::string unique_name(std::string_view suffix = "") {
  // GoogleTest returns null here outside a running test, so this must be called from within a test
  // body. The suffix tells apart several loggers of one test.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name() + std::string(suffix);
}

// A logger with a plain file of its own and no banner.
Logger& file_logger(const fs::path& file, std::optional<Level> level,
                    std::string_view suffix = "") {
  Logger& log = get_logger(unique_name(suffix));
  // Without a level the logger stays in its unset state, which some cases test on purpose.
  if (level) log.set_level(*level);
  // Sinks add up: a second call with the same name would give that logger two destinations.
  log.add_sink(std::make_shared<FileSink>(file));
  return log;
}

// Local time in the layout of a log line's stamp, without the milliseconds. The fields have fixed
// widths and run from year to second, so comparing two stamps as strings compares them as times.
std::string local_stamp_now() {
  const auto now = std::chrono::system_clock::now();
  const std::tm tm = host::local_time(std::chrono::system_clock::to_time_t(now));
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Two lines of stars and six lines of host facts. Tests also use it as the index of the first
// record after the banner, so it has to change together with the banner.
constexpr int kBannerLines = 8;

// --- message text ----------------------------------------------------------------

TEST(FillPlaceholders, FillsLeftToRightAndLeavesTheRest) {
  struct Case {
    std::string fmt;
    std::vector<std::string> args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Client version=%s", {"2.0.4"}, "Client version=2.0.4"},
      {"a=%s b=%s", {"1", "2"}, "a=1 b=2"},
      {"%s and %s", {"only"}, "only and %s"},       // missing argument: placeholder stays
      {"plain", {"unused"}, "plain"},               // extra argument: ignored
      {"%s %s", {"%s", "y"}, "%s y"},               // arguments are not re-expanded
      {"100%% done, %s", {"ok"}, "100% done, ok"},  // %% is one %
      {"%d%x %", {"z"}, "%d%x %"},                  // other directives stay as written
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill_placeholders(c.fmt, c.args), c.expected) << c.fmt;
  }
}

TEST(FillPlaceholders, ArgumentsTakeTheirTextForm) {
  TempDir dir;
  const auto file = dir.path() / "args.log";
  Logger& log = file_logger(file, Level::Debug);
  // A null C string is an accepted argument and is written as None; it must not be read as text.
  const char* none = nullptr;
  log.info("b=%s c=%s i=%s n=%s p=%s", true, false, -42, none, fs::path("x") / "y");
  const auto lines = read_lines(file);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::EndsWith("b=True c=False i=-42 n=None p=x/y"));
}

// --- function names -----------------------------------------------------------------

TEST(FunctionName, BareNameFromEachCompilersSpelling) {
  // Return type, scopes, parameters and template arguments are dropped, while the tilde of a
  // destructor and the symbol of an operator stay. "operator ()" loses its space, so the spellings
  // agree across compilers. "operators_list" merely begins with the word operator and has to come
  // out as an ordinary name, and the call operator of a lambda becomes "<lambda>".
  const std::vector<std::pair<std::string, std::string>> cases = {
      // GCC
      {"int main()", "main"},
      {"void ns::{anonymous}::anon()", "anon"},
      {"ns::C::C()", "C"},
      {"ns::C::~C()", "~C"},
      {"void ns::C::m(int) const", "m"},
      {"void ns::C::m() const &&", "m"},
      {"void ns::C::operator()(int)", "operator()"},
      {"ns::C::operator int()", "operator int"},
      {"bool ns::C::operator<(const ns::C&) const", "operator<"},
      {"static std::map<int, T> ns::C::t(T) [with T = double]", "t"},
      {"void ns::TT<T>::g(void (*)(int)) [with T = int]", "g"},
      {"void ns::operators_list()", "operators_list"},
      {"ns::f()::<lambda(int)>", "<lambda>"},
      {"virtual void LoggerLayout_Test::TestBody()", "TestBody"},
      // MSVC
      {"int __cdecl main(void)", "main"},
      {"void __cdecl quillon::ui::CLI_Controller::main(void)", "main"},
      {"class std::map<int,double,struct std::less<int>,class std::allocator<struct "
       "std::pair<int const ,double> > > __cdecl ns::C::t<double>(double)",
       "t"},
      {"void __cdecl `anonymous namespace'::anon(void)", "anon"},
      {"void __cdecl ns::C::operator ()(int)", "operator()"},
      {"auto __cdecl ns::f::<lambda_1>::operator ()(int) const", "<lambda>"},
      // Clang, and libc++'s bare names
      {"auto ns::f()::(anonymous class)::operator()(int) const", "<lambda>"},
      {"auto ns::f()::(lambda at a.cpp:3:12)::operator()() const", "<lambda>"},
      {"void ns::(anonymous namespace)::anon()", "anon"},
      {"std::strong_ordering ns::C::operator<=>(const ns::C &) const", "operator<=>"},
      {"main", "main"},
      {"operator()", "operator()"},
      {"", "<unknown>"},
  };
  for (const auto& [spelled, bare] : cases) {
    EXPECT_EQ(bare_function_name(spelled), bare) << spelled;
  }
}

struct Widget {
  // source_location::current() is written inside the body, so it names this function and not its
  // caller.
  static std::string member() { return function_name(std::source_location::current()); }
  template <class T>
  static std::string templated(T) {
    // For a template the compiler may add the arguments to the spelled name, as GCC does with
    // "[with T = ...]". Called with a std::vector<int>, this shows that such an addition is
    // stripped as well.
    return function_name(std::source_location::current());
  }
};

TEST(FunctionName, NamesOfThisCompiler) {
  EXPECT_EQ(Widget::member(), "member");
  EXPECT_EQ(Widget::templated(std::vector<int>{}), "templated");
  EXPECT_EQ([] { return function_name(std::source_location::current()); }(), "<lambda>");
}

// --- line layout ----------------------------------------------------------------------

TEST(LoggerLayout, LineFieldsInOrder) {
  TempDir dir;
  const auto file = dir.path() / "layout.log";
  Logger& log = file_logger(file, Level::Debug);
  // Stamps are taken on both sides of the call, so the check holds even if the second changes in
  // between.
  const std::string before = local_stamp_now();
  // Gives the line of the log call, which must stay directly below: anything put between the two,
  // even a comment, makes the expected number wrong.
  const int line = __LINE__ + 1;
  log.info("Started the %s main thread.", "cli");
  const std::string after = local_stamp_now();

  const auto lines = read_lines(file);
  ASSERT_EQ(lines.size(), 1u);
  // The fields are date and time with milliseconds, process, thread, module, function, source
  // line, level and message. The two groups that matter are the stamp without milliseconds and the
  // line number.
  const std::regex layout(
      R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}),\d{3} MainProcess MainThread logger_test )"
      R"(TestBody\(\) at (\d+) INFO     Started the cli main thread\.$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, layout)) << lines[0];
  // Local time, to the second, taken while the record was made.
  EXPECT_LE(before, m[1].str());
  EXPECT_GE(after, m[1].str());
  EXPECT_EQ(m[2].str(), std::to_string(line));
  EXPECT_EQ(TempDir::read(file).back(), '\n');
  EXPECT_EQ(TempDir::read(file).find('\r'), std::string::npos);
}

TEST(LoggerLayout, LevelNamesPadToOneColumn) {
  TempDir dir;
  const auto file = dir.path() / "levels.log";
  Logger& log = file_logger(file, Level::Debug);
  log.debug("m");
  log.info("m");
  log.warning("m");
  log.error("m");
  const auto lines = read_lines(file);
  // Level names are filled up to eight characters and one space follows: "INFO" has five spaces
  // after it, "WARNING" two. Messages thus begin in one column as long as the fields before them
  // are equally wide.
  const std::vector<std::string> padded = {"DEBUG    m", "INFO     m", "WARNING  m", "ERROR    m"};
  ASSERT_EQ(lines.size(), padded.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_THAT(lines[i], ::testing::EndsWith(" " + padded[i]));
  }
}

// --- levels -------------------------------------------------------------------------------

TEST(LoggerLevels, RecordPassesAtOrAboveTheLoggersLevel) {
  struct Case {
    std::optional<Level> logger_level;
    std::string expected;  // first letters of the records that pass
  };
  const std::vector<Case> cases = {
      {Level::Debug, "DIWE"}, {Level::Info, "IWE"}, {Level::Warning, "WE"},
      {Level::Error, "E"},    {std::nullopt, "WE"},  // never set: WARNING and above
  };
  TempDir dir;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto file = dir.path() / ("levels" + std::to_string(i) + ".log");
    // The index goes into the name, so each case starts with a fresh logger. A shared one would
    // keep the previous level and make the unset case impossible to test.
    Logger& log = file_logger(file, cases[i].logger_level, std::to_string(i));
    EXPECT_EQ(log.level(), cases[i].logger_level);
    log.debug("D");
    log.info("I");
    log.warning("W");
    log.error("E");
    std::string passed;
    // Each message is a single letter, so the last characters of the lines spell out what passed:
    // at Info the file yields "IWE".
    for (const auto& line : read_lines(file)) passed += line.back();
    EXPECT_EQ(passed, cases[i].expected) << "case " << i;
  }
}

// An argument that counts how often it is turned into text.
struct Counted {
  // Points to the caller's counter, because the object reaches to_text as const, and a count held
  // inside would be lost with any copy.
  int* conversions;
  // Defined inside the class, this overload is found through the argument's type alone, which is
  // how the logger's own code can reach it.
  friend std::string to_text(const Counted& c) {
    ++*c.conversions;
    return "counted";
  }
};

TEST(LoggerLevels, DroppedRecordIsNeverFormatted) {
  TempDir dir;
  Logger& log = file_logger(dir.path() / "dropped.log", Level::Info);
  int conversions = 0;
  // The count must still be zero after this call: the level is checked before an argument is
  // turned into text, so a dropped record costs no conversion.
  log.debug("value=%s", Counted{&conversions});
  EXPECT_EQ(conversions, 0);
  log.info("value=%s", Counted{&conversions});
  EXPECT_EQ(conversions, 1);
  EXPECT_THAT(TempDir::read(dir.path() / "dropped.log"), ::testing::EndsWith("value=counted\n"));
}

// --- loggers without destinations ------------------------------------------------------------

TEST(LoggerWithoutDestination, WarningsReachStandardErrorBare) {
  struct Case {
    std::optional<Level> level;
    std::string expected;
  };
  // With no sink the message stands alone, without stamp or level. Two limits apply together: the
  // logger's own level and a floor at WARNING. Debug therefore opens nothing further, while Error
  // still holds the warning back.
  const std::vector<Case> cases = {
      {std::nullopt, "careful x\nfailed y\n"},
      {Level::Debug, "careful x\nfailed y\n"},  // DEBUG and INFO are dropped even so
      {Level::Error, "failed y\n"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Logger& log = get_logger(unique_name(std::to_string(i)));
    if (cases[i].level) log.set_level(*cases[i].level);
    ::testing::internal::CaptureStderr();
    log.debug("detail %s", "d");
    log.info("note %s", "n");
    log.warning("careful %s", "x");
    log.error("failed %s", "y");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), cases[i].expected) << "case " << i;
  }
}

TEST(LoggerWithoutDestination, FailureDescriptionFollowsTheMessage) {
  Logger& log = get_logger(unique_name());
  ::testing::internal::CaptureStderr();
  try {
    throw std::runtime_error("disk on fire");
  } catch (...) {
    // Called inside the handler, where the exception being handled can still be looked up; it is
    // not passed as an argument.
    log.exception("Copy failed for %s", "job-1");
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Copy failed for job-1\nstd::runtime_error: disk on fire\n");
}

// --- failures -------------------------------------------------------------------------------

struct RaisedFailure : std::runtime_error, RaisedAt {
  // A default argument is evaluated where the constructor is called, so the location is that of
  // the throw expression and not of this constructor.
  explicit RaisedFailure(const std::string& what,
                         std::source_location where = std::source_location::current())
      : std::runtime_error(what), RaisedAt(where) {}
};

// Written when the failure is raised and read afterwards by the test, which can't know the line
// while it builds its table.
int raise_line = 0;
[[noreturn]] void raise_own_failure() {
  // The throw has to stay on the very next line, or the number saved here no longer matches the
  // one in the failure description.
  raise_line = __LINE__ + 1;
  throw RaisedFailure("token expired");
}

TEST(LoggerException, RecordCarriesTheFailureDescription) {
  struct Case {
    std::string name;
    std::function<void()> thrower;
    std::vector<std::string> description;
  };
  // One kind of failure for each entry: a standard exception gives type and text, one that also
  // derives from RaisedAt adds a line with its origin, a nested one adds "Caused by", and a thrown
  // int has neither type nor text to show.
  const std::vector<Case> cases = {
      {"standard",
       [] { throw std::invalid_argument("bad port"); },
       {"std::invalid_argument: bad port"}},
      {"own failure with its origin",
       raise_own_failure,
       {"quillon::logging::(anonymous namespace)::RaisedFailure: token expired",
        "  raised in logger_test raise_own_failure() at {line}"}},
      {"nested",
       [] {
         try {
           throw std::out_of_range("inner");
         } catch (...) {
           // Throws a runtime_error that carries the out_of_range now being handled, which is
           // where the "Caused by" line gets its content.
           std::throw_with_nested(std::runtime_error("outer"));
         }
       },
       {"std::runtime_error: outer", "Caused by std::out_of_range: inner"}},
      {"not an exception", [] { throw 42; }, {"unknown failure (not a std::exception)"}},
  };
  TempDir dir;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto file = dir.path() / ("failure" + std::to_string(i) + ".log");
    // The level is left unset, which still lets ERROR through, and that is the level exception()
    // writes at.
    Logger& log = file_logger(file, std::nullopt, std::to_string(i));
    try {
      cases[i].thrower();
    } catch (...) {
      log.exception("Operation failed for %s", "job");
    }
    const auto lines = read_lines(file);
    ASSERT_FALSE(lines.empty()) << cases[i].name;
    EXPECT_THAT(lines[0], ::testing::EndsWith(" ERROR    Operation failed for job"));
    // Starts at the second line, so the list must not be empty; the ASSERT above makes sure of
    // that.
    const std::vector<std::string> rest(lines.begin() + 1, lines.end());
    auto expected = cases[i].description;
    // The thrower has run by now, so raise_line is set and can take the place of "{line}"; the 6
    // is the length of that marker.
    for (auto& line : expected) {
      if (const auto at = line.find("{line}"); at != std::string::npos) {
        line.replace(at, 6, std::to_string(raise_line));
      }
    }
    EXPECT_EQ(rest, expected) << cases[i].name;
  }
}

// --- set-up and banner -------------------------------------------------------------------------

std::string run_command_output(const std::string& command, const fs::path& out) {
  // std::system returns just a status, so the output is caught in a file. The quotes keep a path
  // with spaces in one piece.
  EXPECT_EQ(std::system((command + " > '" + out.string() + "'").c_str()), 0) << command;
  auto text = TempDir::read(out);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

TEST(LoggerSetup, BannerComesFirstWithHostFacts) {
  TempDir dir;
  const std::string name = unique_name();
  setup_logger(name, "banner.log", dir.path(), Level::Info, false);
  get_logger(name).info("after the banner");

  const auto lines = read_lines(dir.path() / "banner.log");
  // Must be an ASSERT: the checks below index up to lines[8] and would run past the end of a
  // shorter file.
  ASSERT_EQ(lines.size(), kBannerLines + 1u);
  const std::string stars(50, '*');
  // Machine facts are asked from uname and OpenSSL while the test runs, so the expected banner
  // fits the host it runs on. The list holds seven of the eight lines; the time zone is checked by
  // pattern below.
  const std::vector<std::string> messages = {
      stars,
      stars,
      "Client version=2.0.4",
      "Host os=" + std::string(quillon::platform()),
      "Arch=" + run_command_output("uname -m", dir.path() / "arch"),
      "os version=" + run_command_output("uname -r", dir.path() / "release"),
      "SSL version=" + std::string(OpenSSL_version(OPENSSL_VERSION)),
  };
  for (std::size_t i = 0; i < kBannerLines; ++i) {
    // The banner names log_starting_header in module logger as its origin, not the test that
    // called the set-up.
    EXPECT_NE(lines[i].find(" MainProcess MainThread logger log_starting_header() at "),
              std::string::npos)
        << lines[i];
    if (i < messages.size()) {
      EXPECT_THAT(lines[i], ::testing::EndsWith(" INFO     " + messages[i]));
    }
  }
  EXPECT_TRUE(std::regex_search(lines[7], std::regex(R"( INFO     Timezone=[+-]\d{4}$)")))
      << lines[7];
  EXPECT_THAT(lines[8], ::testing::EndsWith("after the banner"));
}

TEST(LoggerSetup, LevelAboveInfoWritesNoBanner) {
  TempDir dir;
  // The banner consists of INFO records, so a logger set to Warning drops it like any other such
  // record.
  setup_rotating_logger(unique_name(), "quiet.log", dir.path(), Level::Warning, false);
  EXPECT_TRUE(fs::exists(dir.path() / "quiet.log"));  // opened at once, even if empty
  EXPECT_EQ(TempDir::read(dir.path() / "quiet.log"), "");
}

TEST(LoggerSetup, SecondSetUpDoublesEveryLaterLine) {
  TempDir dir;
  const std::string name = unique_name();
  setup_rotating_logger(name, "twice.log", dir.path(), Level::Debug, false);
  // Adds another sink for the same file to the same logger instead of replacing the first one. The
  // second banner passes through both sinks, as does each later record.
  setup_rotating_logger(name, "twice.log", dir.path(), Level::Debug, false);
  get_logger(name).debug("once");

  const auto lines = read_lines(dir.path() / "twice.log");
  // First banner once, second banner twice, then the record twice.
  ASSERT_EQ(lines.size(), 3u * kBannerLines + 2u);
  // The file holds 8 lines of the first banner and 16 of the second, so the record stands at
  // indexes 24 and 25.
  EXPECT_THAT(lines[3 * kBannerLines], ::testing::EndsWith(" DEBUG    once"));
  EXPECT_THAT(lines[3 * kBannerLines + 1], ::testing::EndsWith(" DEBUG    once"));
}

TEST(LoggerSetup, StreamDestinationCarriesTheFullLayout) {
  TempDir dir;
  const std::string name = unique_name();
  ::testing::internal::CaptureStderr();
  // Standard error is captured before this call because the banner goes there too; starting later
  // would leave the two texts unequal.
  setup_logger(name, "both.log", dir.path(), Level::Info, true);
  get_logger(name).warning("to both");
  const std::string console = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(console, TempDir::read(dir.path() / "both.log"));
  EXPECT_THAT(console, ::testing::EndsWith(" WARNING  to both\n"));
}

TEST(LoggerSetup, FileThatCannotBeOpenedFailsTheSetUp) {
  TempDir dir;
  const std::string name = unique_name();
  const auto missing = dir.path() / "no" / "such" / "folder";
  // The set-up reports the failure to its caller at once, unlike a failed write later on. The last
  // check shows that it does not create the missing folders either.
  EXPECT_THROW(setup_rotating_logger(name, "x.log", missing, Level::Info, false),
               std::system_error);
  EXPECT_THROW(setup_logger(name, "x.log", missing, Level::Info, false), std::system_error);
  EXPECT_FALSE(fs::exists(missing));
}

// --- rotation --------------------------------------------------------------------------------

// Every line from this one call site has the same prefix length.
void log_fixed(Logger& log, const std::string& message) {
  // The prefix contains the function name and the line number of this call, so going through one
  // place makes a record's size depend on the message alone. Passing the message as an argument
  // also keeps a "%" in it from being taken as a placeholder.
  log.info("%s", message);
}

TEST(RotatingFile, RollsOverWhenARecordWouldReachTheLimit) {
  struct Case {
    // 1 leaves the file one byte below the limit and must not roll; 0 would reach the limit
    // exactly and must.
    std::uintmax_t short_of_limit;  // how far the file would stay below MAX_LOG_SIZE
    bool rolls;
  };
  for (const Case c : {Case{1, false}, Case{0, true}}) {
    TempDir dir;
    const std::string name = unique_name(std::to_string(c.short_of_limit));
    const auto file = dir.path() / "rot.log";
    setup_rotating_logger(name, "rot.log", dir.path(), Level::Info, false);
    Logger& log = get_logger(name);

    const auto banner_size = fs::file_size(file);
    // An empty message adds nothing but prefix and line end, so the growth of the file is the
    // fixed cost of one record.
    log_fixed(log, "");
    const auto overhead = fs::file_size(file) - banner_size;  // prefix and line end
    // Leaves room for one more record with a message of exactly 20 bytes: filled + overhead + 20
    // equals MAX_LOG_SIZE.
    const std::uintmax_t filled = MAX_LOG_SIZE - overhead - 20;
    // Records of at most 40 KiB: one record is capped well below the limit.
    while (fs::file_size(file) < filled) {
      // The message length that would fill the gap exactly, its own overhead already taken off.
      // The values are unsigned, so the gap must never become smaller than one overhead.
      const std::uintmax_t left = filled - fs::file_size(file) - overhead;
      // Steps of 20 KiB are taken just while more than 40 KiB is left. After such a step nearly 20
      // KiB or more remains, enough for a last record that lands exactly on filled.
      log_fixed(log, std::string(left > 40 * 1024 ? 20 * 1024 : left, 'f'));
    }
    ASSERT_EQ(fs::file_size(file), filled);
    ASSERT_FALSE(fs::exists(dir.path() / "rot.log.1"));

    // 19 letters end at MAX_LOG_SIZE - 1 and stay in the file; 20 would end at MAX_LOG_SIZE, so
    // the file is rolled away before the record is written.
    log_fixed(log, std::string(20 - c.short_of_limit, 'z'));
    if (c.rolls) {
      const auto lines = read_lines(file);
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_THAT(lines[0], ::testing::EndsWith(" " + std::string(20, 'z')));
      // The backup has the size from before the last record, so that record went whole into the
      // new file and no part of it into the old one.
      EXPECT_EQ(fs::file_size(dir.path() / "rot.log.1"), filled);
    } else {
      EXPECT_EQ(fs::file_size(file), MAX_LOG_SIZE - 1);
      EXPECT_FALSE(fs::exists(dir.path() / "rot.log.1"));
    }
  }
}

TEST(RotatingFile, FullSetOfBackupsShiftsAndLosesTheOldest) {
  TempDir dir;
  // Ten bytes short of the limit is less than any log line needs, so the first banner line forces
  // a roll-over.
  const std::string old_content(MAX_LOG_SIZE - 10, 'o');
  dir.write("ui.log", old_content);
  for (int n = 1; n <= MAX_LOG_BACKUP_COUNT; ++n) {
    dir.write("ui.log." + std::to_string(n), "backup " + std::to_string(n));
  }
  // The banner's first record no longer fits.
  setup_rotating_logger(unique_name(), "ui.log", dir.path(), Level::Info, false);

  EXPECT_EQ(read_lines(dir.path() / "ui.log").size(), static_cast<std::size_t>(kBannerLines));
  EXPECT_EQ(TempDir::read(dir.path() / "ui.log.1"), old_content);
  for (int n = 2; n <= MAX_LOG_BACKUP_COUNT; ++n) {
    // Each backup has moved up by one: number 2 now holds "backup 1", and the text that was in the
    // last one is gone.
    EXPECT_EQ(TempDir::read(dir.path() / ("ui.log." + std::to_string(n))),
              "backup " + std::to_string(n - 1));
  }
  // The number is one past a count of 32 and has to move along with MAX_LOG_BACKUP_COUNT. The
  // count of files after it also catches leftovers under any other name.
  EXPECT_FALSE(fs::exists(dir.path() / "ui.log.33"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
            1 + MAX_LOG_BACKUP_COUNT);
}

TEST(RotatingFile, OneRecordCannotPushTheHistoryOut) {
  struct Case {
    std::string message;
    bool cut;
  };
  // The most one record may take in a rotating file, prefix and line end included.
  const std::size_t limit = MAX_LOG_SIZE / 16;
  // The first message leaves 200 bytes for the prefix and the line end and must pass unchanged.
  // The other two are longer than a whole file and must be cut.
  const Case cases[] = {
      {std::string(limit - 200, 's'), false},
      {std::string(MAX_LOG_SIZE * 3, 'h'), true},
      // A cut never splits a UTF-8 sequence.
      {[] {
         // Repeats one character of three bytes, so a cut at an arbitrary byte would fall inside a
         // character two times out of three.
         std::string text;
         while (text.size() < MAX_LOG_SIZE) text += "\xe4\xb8\xad";
         return text;
       }(),
       true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string name = unique_name();
    const auto file = dir.path() / "cap.log";
    setup_rotating_logger(name, "cap.log", dir.path(), Level::Info, false);
    Logger& log = get_logger(name);
    log_fixed(log, "history");
    log_fixed(log, c.message);
    // Shows that the file still takes records after the cut and that the cut record ended with a
    // proper line end, as this one gets a line of its own.
    log_fixed(log, "after");
    // Nothing rolled over: the history stays in the file.
    EXPECT_FALSE(fs::exists(dir.path() / "cap.log.1"));
    const auto lines = read_lines(file);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kBannerLines) + 3);
    EXPECT_THAT(lines[kBannerLines], ::testing::EndsWith(" history"));
    EXPECT_THAT(lines[kBannerLines + 2], ::testing::EndsWith(" after"));
    const std::string& record = lines[kBannerLines + 1];
    // read_lines has removed the line end, which counts towards the limit, so it is added back
    // here.
    EXPECT_LE(record.size() + file_line_end().size(), limit);
    if (c.cut) {
      const std::string tail = "...[record cut, ";
      ASSERT_NE(record.find(tail), std::string::npos);
      EXPECT_THAT(record, ::testing::EndsWith(" bytes]"));
      // Takes the part before the cut notice; it still includes the line's prefix.
      const std::string kept = record.substr(0, record.find(tail));
      // The message repeats one character, so a clean cut ends with that character's last byte.
      // For the three-byte one this is ad; a cut inside it would end in e4 or b8.
      EXPECT_EQ(kept.back(), c.message.back());  // whole characters only
      // Keeps the cut from being wasteful: the notice may cost fewer than 100 bytes of the limit.
      EXPECT_GT(kept.size(), limit - 100);
    } else {
      EXPECT_THAT(record, ::testing::EndsWith(c.message));
    }
  }
}

TEST(RotatingFile, GapsInTheBackupsAreKept) {
  TempDir dir;
  // Nearly full, so the first banner line rolls it over. There is a backup 2 but no backup 1.
  dir.write("gap.log", std::string(MAX_LOG_SIZE - 10, 'c'));
  dir.write("gap.log.2", "two");
  setup_rotating_logger(unique_name(), "gap.log", dir.path(), Level::Info, false);
  EXPECT_EQ(TempDir::read(dir.path() / "gap.log.3"), "two");
  // Backup 2 moved to 3 and the log became backup 1. There was no old backup 1 to move up, so
  // place 2 stays empty: a gap moves with the files and is not closed.
  EXPECT_FALSE(fs::exists(dir.path() / "gap.log.2"));
  EXPECT_EQ(fs::file_size(dir.path() / "gap.log.1"), MAX_LOG_SIZE - 10);
}

TEST(RotatingFile, SizeCheckSeesWhatOtherWritersAppended) {
  // Another process logging to the same file moves its end; the limit is
  // checked against the file as the system sees it, not against what this
  // destination wrote itself.
  TempDir dir;
  const auto file = dir.path() / "shared.log";
  const std::string name = unique_name();
  setup_rotating_logger(name, "shared.log", dir.path(), Level::Info, false);
  Logger& log = get_logger(name);
  log_fixed(log, "first");
  const auto first_size = fs::file_size(file);
  {
    // The block closes this stream before the next record; bytes still in its buffer would not yet
    // count in the file's size.
    std::ofstream other(file, std::ios::binary | std::ios::app);
    // Brings the file to MAX_LOG_SIZE - 10 whatever the banner's length, so that "second" can't
    // fit any more.
    other << std::string(MAX_LOG_SIZE - first_size - 10, 'x');
  }
  log_fixed(log, "second");
  EXPECT_EQ(fs::file_size(dir.path() / "shared.log.1"), MAX_LOG_SIZE - 10);
  const auto lines = read_lines(file);
  ASSERT_EQ(lines.size(), 1u);
  // The record stands alone in a fresh file. Had the sink counted just its own bytes, it would
  // have appended the record to the old one.
  EXPECT_THAT(lines[0], ::testing::EndsWith(" second"));
}

TEST(FileDestination, LongRecordThenShortOnesStayWhole) {
  // Each thread renders into a buffer it keeps; a record far longer than the
  // usual line must neither be cut nor leave its tail behind in later lines.
  TempDir dir;
  const auto file = dir.path() / "long.log";
  Logger& log = file_logger(file, Level::Info);
  // This logger has a plain FileSink, which keeps the record whole where a rotating sink would
  // apply its limit for one record.
  const std::string huge(200 * 1024, 'h');
  log.info("%s", huge);
  log.info("short");
  // Longer than "short" but far below the huge record, so letters left over from the first record
  // would show at the end of this line or the one before.
  log.info("%s", std::string(100, 's'));
  const auto lines = read_lines(file);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], ::testing::EndsWith(" INFO     " + huge));
  EXPECT_THAT(lines[1], ::testing::EndsWith(" INFO     short"));
  EXPECT_THAT(lines[2], ::testing::EndsWith(" INFO     " + std::string(100, 's')));
}

// --- registry and names ----------------------------------------------------------------------

TEST(LoggerRegistry, OneLoggerPerNameAcrossThreads) {
  const std::string name = unique_name();
  // Sized before the threads start and not changed afterwards, so each thread can write its own
  // slot without a lock.
  std::vector<Logger*> seen(4, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, i] { seen[i] = &get_logger(name); });
  }
  for (auto& t : threads) t.join();
  // Comparing addresses shows that four lookups at the same time created one logger, and that its
  // address stays the same for later calls.
  for (Logger* p : seen) EXPECT_EQ(p, &get_logger(name));
  EXPECT_EQ(get_logger(name).name(), name);
  EXPECT_NE(&get_logger(name), &get_logger(name + "-other"));
}

TEST(LoggerRegistry, LibraryLoggerFollowsTheProcessName) {
  // Stops at once if an earlier test left another process name behind, since the names below
  // depend on it.
  ASSERT_EQ(current_process_name(), "MainProcess");
  EXPECT_EQ(get_logger().name(), "parent_process.log");
  set_current_process_name("Worker-2");
  // The parameterless get_logger looks at the process name on each call, so a rename leads to
  // another logger, not to a new name for the old one.
  EXPECT_EQ(get_logger().name(), "Process.log");
  set_current_process_name("MainProcess");
  EXPECT_EQ(&get_logger(), &get_logger("parent_process.log"));
}

TEST(ThreadNames, EachThreadAppearsUnderItsName) {
  TempDir dir;
  const auto file = dir.path() / "threads.log";
  Logger& log = file_logger(file, Level::Info);
  log.info("from main");
  // Joined before the next one starts, so the lines come in a fixed order and can be checked by
  // index.
  std::thread([&] { log.info("from first"); }).join();
  std::thread([&] { log.info("from second"); }).join();
  std::thread([&] {
    set_current_thread_name("Downloader");
    log.info("from named");
  }).join();

  const auto lines = read_lines(file);
  ASSERT_EQ(lines.size(), 4u);
  // Skips date, time and process, then takes the fourth field, the thread name.
  const std::regex name_field(R"(^\S+ \S+ MainProcess (\S+) )");
  std::vector<std::string> names;
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, name_field)) << line;
    names.push_back(m[1]);
  }
  EXPECT_EQ(names[0], "MainThread");
  // The number depends on how many threads earlier tests have started, so just its form is
  // checked, and below that the two threads differ.
  EXPECT_THAT(names[1], ::testing::MatchesRegex("Thread-[0-9]+"));
  EXPECT_THAT(names[2], ::testing::MatchesRegex("Thread-[0-9]+"));
  EXPECT_NE(names[1], names[2]);
  EXPECT_EQ(names[3], "Downloader");
}

TEST(ProcessNames, ARenamedProcessShowsInTheNextLineOfEveryThread) {
  // Threads keep a copy of the process name; a rename must reach them all.
  TempDir dir;
  const auto file = dir.path() / "renamed.log";
  Logger& log = file_logger(file, Level::Info);
  std::mutex step_mutex;
  std::condition_variable step_changed;
  int step = 0;
  // Waits on the value of step and not on the signal itself, so a notification sent before the
  // wait began is not missed.
  auto wait_for = [&](int wanted) {
    std::unique_lock lock(step_mutex);
    step_changed.wait(lock, [&] { return step == wanted; });
  };
  auto go_to = [&](int next) {
    const std::lock_guard lock(step_mutex);
    step = next;
    step_changed.notify_all();
  };
  std::thread worker([&] {
    // Makes the worker log once under the old name, so that it already holds a copy when the main
    // thread renames the process.
    log.info("worker before");
    go_to(1);
    wait_for(2);
    log.info("worker after");
  });
  wait_for(1);
  log.info("main before");
  set_current_process_name("Worker-7");
  log.info("main after");
  // Lets the worker go on only after the rename, so its second line has to show the new name. The
  // full order is worker before, main before, rename, main after, worker after.
  go_to(2);
  worker.join();
  // Done after the join: an earlier change could reach the worker's last line, and without it
  // later tests would find the wrong process name.
  set_current_process_name("MainProcess");

  const auto lines = read_lines(file);
  ASSERT_EQ(lines.size(), 4u);
  const std::regex process_field(R"(^\S+ \S+ (\S+) \S+ .* INFO     (.*)$)");
  std::map<std::string, std::string> process_of;
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, process_field)) << line;
    // Keyed by message, so the checks below don't depend on the order of lines in the file.
    process_of[m[2]] = m[1];
  }
  EXPECT_EQ(process_of["worker before"], "MainProcess");
  EXPECT_EQ(process_of["main before"], "MainProcess");
  EXPECT_EQ(process_of["main after"], "Worker-7");
  EXPECT_EQ(process_of["worker after"], "Worker-7");
}

// --- concurrency -----------------------------------------------------------------------------

TEST(LoggerConcurrency, LinesFromManyThreadsNeverInterleave) {
  TempDir dir;
  const std::string name = unique_name();
  setup_rotating_logger(name, "busy.log", dir.path(), Level::Info, false);
  Logger& log = get_logger(name);
  constexpr int kThreads = 4;
  constexpr int kRecords = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The logger is captured by reference, but t by value: the loop changes it while earlier
    // threads still run.
    threads.emplace_back([&log, t] {
      // Long payloads make a torn write visible.
      const std::string payload(200, static_cast<char>('a' + t));
      for (int r = 0; r < kRecords; ++r) log.info("t%s r%s %s end", t, r, payload);
    });
  }
  for (auto& th : threads) th.join();

  const auto lines = read_lines(dir.path() / "busy.log");
  // 8 banner lines and 4 times 300 records make 1208. The count relies on everything fitting into
  // one file, because a roll-over would move the first lines to a backup.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kBannerLines + kThreads * kRecords));
  // The backreference asks for 199 more copies of the captured letter, so a payload matches only
  // with 200 equal letters. A piece of another thread's line inside it would break the match.
  const std::regex record(R"(^\S+ \S+ MainProcess Thread-\d+ logger_test <lambda>\(\) at \d+ )"
                          R"(INFO     t(\d) r(\d+) ([a-z])\3{199} end$)");
  std::set<std::string> seen;
  for (std::size_t i = kBannerLines; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, record)) << lines[i];
    // Ties the payload to the thread number in the same line: t1 must carry "b".
    EXPECT_EQ(m[3].str()[0], 'a' + std::stoi(m[1]));
    seen.insert(m[1].str() + "/" + m[2].str());
  }
  // 1200 distinct pairs of thread and record number in 1200 lines mean that none was lost and none
  // written twice.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kRecords));
}

}  // namespace
}  // namespace quillon::logging
