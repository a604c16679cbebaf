#include "common_lib/config/config_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "common_lib/base/exit_request.h"
#include "common_lib/config/common_params.h"
#include "common_lib/host/atomic_file.h"
#include "common_lib/logging/logger.h"
#include "support/capture_sink.h"
#include "support/temp_dir.h"
#include "testing/test_hooks.h"

namespace quillon::config {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// Each section is written with an empty line after it, the last one included. That is why expected
// files can be built by joining this text to other sections.
const std::string kFreshClientCfg =
    "[CONFIG]\nworker_count = 3\ndebug_log = False\nmetadata_thread = 30\ndata_thread = 30\n\n";

// A function rather than a constant because the token is only known at run time. internal_token()
// must keep returning the same value within the process, or the comparisons with files written
// earlier would fail.
std::string fresh_internal() {
  return "[INTERNAL]\nport = 5001\ntoken = " + internal_token() + "\nshow_fd_access = True\n\n";
}

// The read pause counts its calls and may run a step of the test.
std::atomic<int> g_pauses{0};
// Gets the number of the pause, counted from 1; while empty, pauses are only counted. Nothing
// guards it, so set it only while no other thread is constructing a parser.
std::function<void(int)> g_on_pause;
void counting_pause() {
  const int n = ++g_pauses;
  if (g_on_pause) g_on_pause(n);
}

using quillon::testing::CaptureSink;

// Each test runs in its own working directory, which a packaged build on
// this platform uses as the root of the data folder.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
    quillon::testing::reset_app_paths();
    fs::create_directories(data_dir());
    g_pauses = 0;
    g_on_pause = nullptr;
    quillon::testing::set_config_read_pause(&counting_pause);
  }

  void TearDown() override {
    quillon::testing::set_config_read_pause(nullptr);
    g_on_pause = nullptr;
    fs::current_path(previous_cwd_);
    quillon::testing::reset_app_paths();
  }

  static fs::path data_dir() { return APPLICATION_DATA_SAVE_PATH(); }
  static fs::path internal_file() { return data_dir() / "internal"; }
  static fs::path client_cfg() { return data_dir() / "client.cfg"; }
  static std::string path_text(const fs::path& file) { return file.string(); }

  // Binary mode keeps the line ends as given, which the byte-for-byte checks rely on. The stream
  // is a temporary, so the file is flushed and closed before the caller goes on.
  static void write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }
  // A file that cannot be opened yields an empty string, so this helper cannot tell a missing file
  // from an empty one.
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The order of directory entries is unspecified, so compare more than one name with an unordered
  // matcher.
  static std::vector<std::string> data_folder_entries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data_dir())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Runs make and returns what reached standard error meanwhile.
  template <class F>
  static std::string stderr_of(F&& make) {
    ::testing::internal::CaptureStderr();
    // GoogleTest allows one stderr capture at a time, so the capture must be ended on the throwing
    // path too, or the next CaptureStderr would abort. The text captured up to the throw is
    // dropped.
    try {
      make();
    } catch (...) {
      ::testing::internal::GetCapturedStderr();
      throw;
    }
    return ::testing::internal::GetCapturedStderr();
  }

  // Returns the logger and hands its sink back through the parameter. Parsers take the logger as a
  // raw pointer, so the caller must keep the returned object alive while one uses it. The counter
  // gives each logger its own name, and the Debug level lets the file creation message through.
  std::unique_ptr<logging::Logger> capturing_logger(std::shared_ptr<CaptureSink>& sink) {
    static int counter = 0;
    auto logger = std::make_unique<logging::Logger>("config-test-" + std::to_string(++counter));
    sink = std::make_shared<CaptureSink>();
    logger->add_sink(sink);
    logger->set_level(logging::Level::Debug);
    return logger;
  }

 private:
  testing::TempDir dir_;
  fs::path previous_cwd_;
};

TEST_F(ConfigTest, MissingFilesAreCreatedByteForByte) {
  std::shared_ptr<CaptureSink> sink;
  const auto logger = capturing_logger(sink);
  const InternalConfigParser internal(logger.get());
  EXPECT_EQ(read(internal_file()), fresh_internal());
  // 43 characters and one padding sign make 44, or 11 groups of four. That is 33 bytes less the
  // one padded away, so the token carries 32 bytes.
  EXPECT_THAT(internal_token(), MatchesRegex("[A-Za-z0-9_-]{43}="));
  EXPECT_THAT(sink->text(), HasSubstr("No config file found at " + path_text(internal_file()) +
                                      ".Creating it with default values."));
  // Ports stay text, as written in the file. The exact type check also rejects a getter that
  // returns a reference.
  static_assert(std::is_same_v<decltype(internal.get_port()), std::string>);
  EXPECT_EQ(internal.get_port(), "5001");
  EXPECT_EQ(internal.get_token(), internal_token());
  EXPECT_TRUE(internal.get_show_full_disk_access());

  const auto errors = stderr_of([] {
    const ExternalConfigParser external;
    EXPECT_FALSE(external.get_debug_log());
    EXPECT_EQ(external.get_worker_count(), "3");
    EXPECT_EQ(external.get_data_thread_count(), "30");
  });
  EXPECT_EQ(read(client_cfg()), kFreshClientCfg);
  EXPECT_THAT(errors, IsEmpty());  // the library logger shows no debug records
  // Neither parser paused, because a missing file is created without a read.
  EXPECT_EQ(g_pauses, 0);
}

// Indentation, a colon as separator and a comment line are all accepted, and 007 comes back with
// its zeros. The unchanged bytes prove that nothing was saved, since a rewrite would have
// normalised the spacing.
TEST_F(ConfigTest, HealthyFileIsReadOnceAndLeftAlone) {
  const std::string text =
      "# edited by hand\n[CONFIG]\n  worker_count = 007\n  debug_log: True\nmetadata_thread=1\n"
      "data_thread = 128\n";
  write(client_cfg(), text);
  const auto errors = stderr_of([] {
    const ExternalConfigParser external;
    EXPECT_EQ(external.get_worker_count(), "007");
    EXPECT_TRUE(external.get_debug_log());
  });
  EXPECT_THAT(errors, IsEmpty());
  EXPECT_EQ(g_pauses, 1);
  EXPECT_EQ(read(client_cfg()), text);
}

// A file that is empty, blank or only comments parses without error but has no section. The parser
// takes this as a file still being written, reads again up to six times and then gives up without
// touching the file.
TEST_F(ConfigTest, FileWithoutSectionEndsTheProcessAfterSixReads) {
  for (const std::string text : {"", "\n \n\t\n", "# only\n  ; comments\n"}) {
    SCOPED_TRACE(text);
    write(client_cfg(), text);
    // SetUp runs once per test and not once per case, so the count has to be cleared here.
    g_pauses = 0;
    // Stays empty if no ExitRequest arrives, which makes the comparison with 1 fail. The capture
    // is done by hand because stderr_of() drops the text when its callable throws.
    std::optional<int> status;
    ::testing::internal::CaptureStderr();
    try {
      ExternalConfigParser{};
    } catch (const ExitRequest& exit) {
      status = exit.status;
    }
    const auto errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(g_pauses, 6);
    EXPECT_EQ(errors, "No section found in config file=" + path_text(client_cfg()) + ".Exiting.\n");
    EXPECT_EQ(read(client_cfg()), text);
  }
}

TEST_F(ConfigTest, FileCompletedBetweenReadsIsLoaded) {
  write(internal_file(), "");
  // The pause comes after a read. The text written in pause 3 is therefore first seen by read 4,
  // whose own pause brings the count to 4; a pause ahead of the read would have given 3.
  g_on_pause = [](int n) {
    if (n == 3)
      write(internal_file(), "[INTERNAL]\nport = 6123\ntoken = t\nshow_fd_access = False\n");
  };
  const InternalConfigParser internal;
  EXPECT_EQ(g_pauses, 4);  // three empty reads, then the one that found the text
  EXPECT_EQ(internal.get_port(), "6123");
  EXPECT_EQ(internal.get_token(), "t");
  EXPECT_FALSE(internal.get_show_full_disk_access());
}

// Whatever was parsed before the error is kept, except the parser's own section, which is dropped
// and appended again with defaults. In the duplicate key case [OTHER] is already complete when the
// second worker_count fails, so it survives and comes first. The binary case passes an explicit
// length because its text starts with a NUL byte.
TEST_F(ConfigTest, UnparsableFileResetsOwnSectionAndKeepsOthersReadSoFar) {
  const std::string other = "[OTHER]\nx = 1\n\n";
  const struct {
    const char* name;
    std::string text;
    std::string after;
  } cases[] = {
      {"key line before the header", "worker_count = 9\n[CONFIG]\n", kFreshClientCfg},
      {"duplicate key after lower-casing",
       "[OTHER]\nx = 1\n[CONFIG]\nWorker_Count = 5\nworker_count = 4\n", other + kFreshClientCfg},
      {"duplicate section", "[CONFIG]\nworker_count = 9\n[OTHER]\nx = 1\n[OTHER]\n",
       other + kFreshClientCfg},
      {"not UTF-8", "[OTHER]\nx = 1\n[CONFIG]\nworker_count = \xFF\xFE\n", other + kFreshClientCfg},
      {"binary",
       std::string("\0\x01\x02\x7F"
                   "ELF\xC3\x28",
                   10),
       kFreshClientCfg},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(client_cfg(), c.text);
    const auto errors = stderr_of([] { ExternalConfigParser{}; });
    EXPECT_EQ(read(client_cfg()), c.after);
    EXPECT_THAT(errors, HasSubstr("Error occurred while parsing the config file=" +
                                  path_text(client_cfg()) + ".Recreating\n"));
    EXPECT_THAT(errors, HasSubstr("IniParseError"));   // the failure's description follows
    EXPECT_THAT(errors, Not(HasSubstr("not found")));  // no check after a reset
  }
}

// Keys already present keep their places, unknown ones included. The missing ones go to the end of
// the section in the order a fresh file uses, here port and then token.
TEST_F(ConfigTest, MissingKeysAreAppendedInMapOrderWithOneWarningEach) {
  write(internal_file(), "[INTERNAL]\nshow_fd_access = False\nextra = kept\n");
  const auto errors = stderr_of([] { InternalConfigParser{}; });
  EXPECT_EQ(read(internal_file()),
            "[INTERNAL]\nshow_fd_access = False\nextra = kept\nport = 5001\n"
            "token = " +
                internal_token() + "\n\n");
  const auto path = path_text(internal_file());
  EXPECT_EQ(errors, "key=port not found in config file=" + path + ".Recreating.\n" +
                        "key=token not found in config file=" + path + ".Recreating.\n");
}

// A key without a value counts as missing, but is refilled where it stands instead of being
// appended. The refilled 3 then passes the count check, so there is one warning and not two.
// Saving lower-cases the keys, and the percent sign in foo goes through untouched.
TEST_F(ConfigTest, EmptiedKeyKeepsItsPlaceAndPassesValidation) {
  write(client_cfg(),
        "[EXTRA]\nA = b\n[CONFIG]\nWorker_Count =\ndebug_log = True\nmetadata_thread = 30\n"
        "data_thread = 30\nfoo = 100%\n");
  const auto errors = stderr_of([] { ExternalConfigParser{}; });
  EXPECT_EQ(errors, "key=worker_count not found in config file=" + path_text(client_cfg()) +
                        ".Recreating.\n");
  EXPECT_EQ(read(client_cfg()),
            "[EXTRA]\na = b\n\n[CONFIG]\nworker_count = 3\ndebug_log = True\nmetadata_thread = 30\n"
            "data_thread = 30\nfoo = 100%\n\n");
}

// [config] is a foreign section to this parser, so it is kept as it is and a full [CONFIG] is
// added after it. Key names differ in this, as they are lower-cased.
TEST_F(ConfigTest, SectionNamesAreCaseSensitive) {
  write(client_cfg(), "[config]\nworker_count = 5\n");
  const auto errors = stderr_of([] { ExternalConfigParser{}; });
  EXPECT_EQ(errors, "Section=CONFIG not found in config file=" + path_text(client_cfg()) +
                        ".Recreating.\n");
  EXPECT_EQ(read(client_cfg()), "[config]\nworker_count = 5\n\n" + kFreshClientCfg);
}

// A count must be plain ASCII digits with a value from 1 to 128. Leading zeros are allowed and
// kept, so 0128 counts as 128. The text after a semicolon belongs to the value, which makes "5 ;
// five" invalid, and the two-byte case is a superscript one, a digit only in Unicode. The
// twenty-three nines must be rejected and not overflow.
TEST_F(ConfigTest, CountsAreValidated) {
  const struct {
    std::string value;
    bool kept;
  } cases[] = {
      {"0", false},        {"129", false}, {"-3", false},       {"+5", false},
      {"3.5", false},      {"abc", false}, {"5 ; five", false}, {"99999999999999999999999", false},
      {"\xC2\xB9", false}, {"1", true},    {"128", true},       {"007", true},
      {"0128", true},
  };
  const std::string warning =
      "Resetting the current value for worker_count as its not configured correctly.\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    write(client_cfg(), "[CONFIG]\nworker_count = " + c.value +
                            "\ndebug_log = False\nmetadata_thread = 30\ndata_thread = 30\n");
    const auto errors = stderr_of(
        [&] { EXPECT_EQ(ExternalConfigParser{}.get_worker_count(), c.kept ? c.value : "3"); });
    EXPECT_EQ(errors, c.kept ? "" : warning);
    EXPECT_EQ(ExternalConfigParser{}.get_worker_count(), c.kept ? c.value : "3");  // persisted
  }
}

// The warnings follow the parser's own order, worker, metadata, data, although the file lists them
// the other way round. The file keeps its order, and debug_log = yes stays because flags are not
// validated.
TEST_F(ConfigTest, EveryInvalidCountIsResetInOrder) {
  write(client_cfg(),
        "[CONFIG]\ndata_thread = 0\nmetadata_thread = x\nworker_count = 200\ndebug_log = yes\n");
  const auto errors = stderr_of([] { ExternalConfigParser{}; });
  EXPECT_EQ(errors,
            "Resetting the current value for worker_count as its not configured correctly.\n"
            "Resetting the current value for metadata_thread as its not configured correctly.\n"
            "Resetting the current value for data_thread as its not configured correctly.\n");
  EXPECT_EQ(
      read(client_cfg()),
      "[CONFIG]\ndata_thread = 30\nmetadata_thread = 30\nworker_count = 3\ndebug_log = yes\n\n");
}

// Other spellings read as off, with no error or exception.
TEST_F(ConfigTest, OnlyTheExactTextTrueSwitchesFlagsOn) {
  const struct {
    std::string text;
    bool on;
  } cases[] = {{"True", true}, {"true", false}, {"TRUE", false}, {"1", false}, {"yes", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write(client_cfg(), "[CONFIG]\nworker_count = 3\ndebug_log = " + c.text +
                            "\nmetadata_thread = 30\ndata_thread = 30\n");
    EXPECT_EQ(ExternalConfigParser{}.get_debug_log(), c.on);
    write(internal_file(), "[INTERNAL]\nport = 1\ntoken = t\nshow_fd_access = " + c.text + "\n");
    EXPECT_EQ(InternalConfigParser{}.get_show_full_disk_access(), c.on);
  }
}

// A token found in the file wins over the one this process would generate.
TEST_F(ConfigTest, StoredTokenIsNeverReplacedAndSettersRewriteTheFile) {
  write(internal_file(), "[INTERNAL]\nport = 6000\ntoken = their-token\nshow_fd_access = True\n");
  InternalConfigParser internal;
  EXPECT_EQ(internal.get_token(), "their-token");
  // Lookups lower-case the key, so PORT finds port. An absent key gives the fallback, or nullopt
  // when there is none.
  EXPECT_EQ(internal.get_internal("PORT"), "6000");
  EXPECT_EQ(internal.get_internal("missing", "fallback"), "fallback");
  EXPECT_EQ(internal.get_internal("missing"), std::nullopt);

  internal.set_port(7001);
  internal.set_token("new-token");
  internal.set_show_full_disk_access(false);
  EXPECT_EQ(read(internal_file()),
            "[INTERNAL]\nport = 7001\ntoken = new-token\nshow_fd_access = False\n\n");
  EXPECT_THAT(data_folder_entries(), ElementsAre("internal"));  // no temporary file left
}

// The token belongs to the process and not to the file, so deleting the file and creating it again
// gives identical bytes.
TEST_F(ConfigTest, FilesCreatedByOneProcessShareItsToken) {
  InternalConfigParser{};
  const auto first = read(internal_file());
  fs::remove(internal_file());
  InternalConfigParser{};
  EXPECT_EQ(read(internal_file()), first);
  EXPECT_EQ(first, fresh_internal());
}

// A given logger replaces the library logger, hence the empty standard error.
TEST_F(ConfigTest, GivenLoggerReceivesTheMessages) {
  std::shared_ptr<CaptureSink> sink;
  const auto logger = capturing_logger(sink);
  write(internal_file(), "[INTERNAL]\nport =\ntoken = t\nshow_fd_access = True\n");
  const auto errors = stderr_of([&] { InternalConfigParser{logger.get()}; });
  EXPECT_THAT(errors, IsEmpty());
  EXPECT_THAT(sink->text(), HasSubstr("key=port not found in config file=" +
                                      path_text(internal_file()) + ".Recreating."));
}

TEST_F(ConfigTest, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  write(internal_file(), "[INTERNAL]\nport = 6000\ntoken = t\nshow_fd_access = True\n");
  // Constructed before the path is blocked. The file is complete, so construction has nothing to
  // save and the first write is the one in set_port().
  InternalConfigParser internal;
  const auto before = read(internal_file());
  // A folder in the way of the temporary file makes its creation fail.
  const auto blocker = fsutil::temporary_path_for(internal_file());
  // This works only because temporary_path_for() gives the same name the parser will use. The
  // inner folder keeps the blocker from being empty, so it cannot simply be removed or replaced.
  fs::create_directories(blocker / "inside");
  EXPECT_THROW(internal.set_port(7000), std::system_error);
  EXPECT_EQ(read(internal_file()), before);
  EXPECT_THAT(data_folder_entries(), UnorderedElementsAre("internal", blocker.filename().string()));
}

// Covers the later of the two failure points: here the temporary file already exists and must be
// cleaned up, whereas in the test above it could not be created.
TEST_F(ConfigTest, FailedReplaceRemovesTheTemporaryFile) {
  // client.cfg is a folder: the new file is written but cannot replace it.
  fs::create_directories(client_cfg() / "inside");
  EXPECT_THROW(ExternalConfigParser{}, std::exception);
  EXPECT_THAT(data_folder_entries(), ElementsAre("client.cfg"));
  EXPECT_TRUE(fs::is_directory(client_cfg() / "inside"));
}

TEST_F(ConfigTest, MissingDataFolderFailsTheConstruction) {
  fs::remove_all(data_dir());
  EXPECT_THROW(InternalConfigParser{}, std::system_error);
  EXPECT_FALSE(fs::exists(data_dir()));
}

// What a failed write names: the file's normalised path, never the temporary.
fs::filesystem_error construction_failure() {
  try {
    InternalConfigParser{};
  } catch (const fs::filesystem_error& failure) {
    return failure;
  }
  ADD_FAILURE() << "the construction did not fail with a filesystem_error";
  return fs::filesystem_error("none", std::error_code());
}

TEST_F(ConfigTest, FailedWriteNamesTheFileAndItsCause) {
  fs::remove_all(data_dir());
  const auto failure = construction_failure();
  EXPECT_EQ(failure.path1(), internal_file());
  EXPECT_EQ(failure.code(), std::errc::no_such_file_or_directory);
}

TEST_F(ConfigTest, DataFolderThatCouldNotBeMadeGivesItsCauseToTheWrite) {
  // The data folder's parent (the test's folder) only readable: making the
  // folder fails with a permission failure, which loading ignores.
  fs::remove_all(data_dir());
  const auto parent = data_dir().parent_path();
  fs::permissions(parent, fs::perms::owner_read | fs::perms::owner_exec);
  std::error_code probe;
  if (fs::create_directory(parent / "probe", probe)) {
    fs::remove(parent / "probe");
    fs::permissions(parent, fs::perms::owner_all);
    GTEST_SKIP() << "permissions do not bind this user";
  }
  make_dirs(data_dir(), true);
  const auto failure = construction_failure();
  fs::permissions(parent, fs::perms::owner_all);
  EXPECT_EQ(failure.path1(), internal_file());
  EXPECT_EQ(failure.code(), std::errc::permission_denied);
  // Once the folder exists, a write failure is its own again.
  fs::create_directories(data_dir());
  EXPECT_EQ(ignored_folder_failure(internal_file()), std::nullopt);
}

TEST_F(ConfigTest, ReadersNeverSeeAHalfWrittenFile) {
  quillon::testing::set_config_read_pause([] {});
  InternalConfigParser writer;
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  // Reads that saw each of the two ports: both seen proves the reader read
  // while the writes were going on, not only before or after them.
  std::atomic<int> saw_5001{0};
  std::atomic<int> saw_6001{0};
  std::thread reader([&] {
    while (!done) {
      try {
        const auto port = InternalConfigParser{}.get_port();
        if (port == "5001") {
          ++saw_5001;
        } else if (port == "6001") {
          ++saw_6001;
        } else {
          ++bad_reads;
        }
      } catch (const ExitRequest&) {
        ++bad_reads;
      } catch (const std::exception&) {
        ++bad_reads;
      }
    }
  });
  // At least 100 writes, and on until the reader has seen both ports a few
  // times (bounded, so a reader that never runs fails instead of hanging).
  const auto overlapped = [&] { return saw_5001 >= 5 && saw_6001 >= 5; };
  for (int i = 0; i < 100 || (!overlapped() && i < 100000); ++i) {
    writer.set_port(i % 2 ? 5001 : 6001);
  }
  done = true;
  reader.join();
  EXPECT_EQ(bad_reads, 0);
  EXPECT_TRUE(overlapped()) << "reads during the writes: " << saw_5001 << " of 5001, " << saw_6001
                            << " of 6001";
}

TEST_F(ConfigTest, HugeFileLoadsOrFailsCleanly) {
  std::string big =
      "[CONFIG]\nworker_count = 3\ndebug_log = False\nmetadata_thread = 30\n"
      "data_thread = 30\n";
  // The number keeps the keys distinct, as a duplicate would count as a parse error. Lines of
  // about 110 to 115 bytes give some 180,000 keys.
  for (int i = 0; big.size() < 20 * 1024 * 1024; ++i) {
    big += "extra" + std::to_string(i) + " = " + std::string(100, 'x') + "\n";
  }
  write(client_cfg(), big);
  EXPECT_EQ(ExternalConfigParser{}.get_worker_count(), "3");
  EXPECT_EQ(read(client_cfg()), big);  // healthy: not rewritten

  std::string noise(20 * 1024 * 1024, '\0');
  // A fixed formula instead of random bytes, so a failure can be repeated.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919) >> 3);
  write(client_cfg(), noise);
  stderr_of([] { ExternalConfigParser{}; });
  EXPECT_EQ(read(client_cfg()), kFreshClientCfg);
}

// A parser with two sections of its own, to see the base's rules apart from
// the two product files.
class TwoSectionParser : public BaseConfigParser {
 public:
  // The defaults are spelled with exact types because a bare string literal can convert to bool in
  // C++.
  explicit TwoSectionParser(fs::path file, logging::Logger* logger = nullptr)
      : BaseConfigParser(
            std::move(file),
            {{"ONE", {{"a", std::int64_t{1}}, {"b", true}}}, {"TWO", {{"c", std::string("text")}}}},
            logger) {}
};

// A missing section is treated more harshly than a missing key: [ONE] is complete, yet its values
// go back to the defaults too. The message shows the path without the sub/.. detour, so the parser
// normalises it first.
TEST_F(ConfigTest, MissingSectionResetsAllOwnSectionsAndKeepsForeignOnes) {
  const auto file = data_dir() / "sub" / ".." / "two.ini";
  write(data_dir() / "two.ini", "[ONE]\na = 5\nb = False\n[FOREIGN]\nz = 9\n");
  const auto errors = stderr_of([&] { TwoSectionParser{file}; });
  EXPECT_EQ(errors, "Section=TWO not found in config file=" + path_text(data_dir() / "two.ini") +
                        ".Recreating.\n");
  EXPECT_EQ(read(data_dir() / "two.ini"),
            "[FOREIGN]\nz = 9\n\n[ONE]\na = 1\nb = True\n\n[TWO]\nc = text\n\n");
}

TEST_F(ConfigTest, CreateFileOnALoadedDocumentRestoresDefaults) {
  write(data_dir() / "two.ini", "[TWO]\nc = mine\nd = extra\n[ONE]\na = 5\nb = x\n");
  TwoSectionParser parser(data_dir() / "two.ini");
  // Without an argument the loaded document is kept: own keys get their defaults in place, while
  // the foreign key d and the section order stay.
  parser.create_file();
  EXPECT_EQ(read(data_dir() / "two.ini"),
            "[TWO]\nc = text\nd = extra\n\n[ONE]\na = 1\nb = True\n\n");
  // With true the loaded document is discarded, so d is gone and the sections follow the order of
  // the defaults.
  parser.create_file(true);
  EXPECT_EQ(read(data_dir() / "two.ini"), "[ONE]\na = 1\nb = True\n\n[TWO]\nc = text\n\n");
}

// The base constructor rejects an empty path before any file is touched. The exception is caught
// by hand because its text is checked as well.
TEST_F(ConfigTest, ParserWithoutFileIsRefused) {
  try {
    TwoSectionParser parser{fs::path{}};
    ADD_FAILURE() << "construction succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "file needs to be set in child class.");
  }
}

}  // namespace
}  // namespace quillon::config
