// One rotating log written by many writers at once: real processes
// (quillon_test_child) and several destinations of this process, on every
// platform (flock and O_APPEND here, the named mutex and shared handles under
// Wine). Small size limits give many roll-overs in a short run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common_lib/host/log_file.h"
#include "common_lib/logging/logger.h"
#include "platform/platform.h"
#include "shared_log_records.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quillon::logging {
namespace {

namespace fs = std::filesystem;
using quillon::testing::ChildProcess;
using quillon::testing::parse_shared_log_record;
using quillon::testing::shared_log_record;
using quillon::testing::TempDir;
using quillon::testing::test_child_program;

constexpr int kBackups = 32;

// What a log and its backups hold, read after the writers are done.
struct LogContents {
  std::map<std::pair<int, long>, int> seen;  // (writer, number) -> times found
  std::vector<std::string> broken;           // lines that are not one whole record
  std::vector<std::string> other_files;      // neither the log nor one of its backups
  int backups = 0;
  std::uintmax_t largest_file = 0;
  std::size_t longest_line = 0;

  int times(int writer, long number) const {
    const auto it = seen.find({writer, number});
    return it == seen.end() ? 0 : it->second;
  }
  std::set<long> numbers_of(int writer) const {
    std::set<long> numbers;
    for (const auto& [key, count] : seen) {
      if (key.first == writer) numbers.insert(key.second);
    }
    return numbers;
  }
};

LogContents read_log(const fs::path& file) {
  LogContents out;
  std::set<std::string> names{file.filename().string()};
  for (int n = 1; n <= kBackups; ++n)
    names.insert(file.filename().string() + "." + std::to_string(n));
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (!names.count(name)) {
      out.other_files.push_back(name);
      continue;
    }
    if (name != file.filename().string()) ++out.backups;
    const std::string text = TempDir::read(entry.path());
    out.largest_file = std::max<std::uintmax_t>(out.largest_file, text.size());
    std::size_t start = 0;
    while (start < text.size()) {
      auto nl = text.find('\n', start);
      const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
      std::string line = text.substr(start, end - start);
      start = end;
      out.longest_line = std::max(out.longest_line, line.size());
      const std::string ending(file_line_end());
      const auto level = line.find(" INFO     ");
      if (!line.ends_with(ending) || level == std::string::npos) {
        out.broken.push_back(line);
        continue;
      }
      const auto message = std::string_view(line).substr(level + 10);
      const auto record =
          parse_shared_log_record(message.substr(0, message.size() - ending.size()));
      if (!record) {
        out.broken.push_back(line);
        continue;
      }
      ++out.seen[{record->writer, record->number}];
    }
  }
  return out;
}

// Every record of writers 1..writers, numbers 0..count-1, exactly once.
void expect_every_record_once(const LogContents& log, int writers, long count) {
  int missing = 0;
  int doubled = 0;
  for (int w = 1; w <= writers; ++w) {
    for (long n = 0; n < count; ++n) {
      const int times = log.times(w, n);
      if (times == 0) ++missing;
      if (times > 1) ++doubled;
    }
  }
  EXPECT_EQ(missing, 0) << "records lost";
  EXPECT_EQ(doubled, 0) << "records written twice";
}

// Files pass the limit by at most one record of each writer, and the
// backups stay within their number.
void expect_layout(const LogContents& log, std::uintmax_t max_bytes, int writers) {
  EXPECT_THAT(log.other_files, ::testing::IsEmpty());
  EXPECT_LE(log.backups, kBackups);
  EXPECT_LT(log.largest_file, max_bytes + writers * log.longest_line);
}

class SharedLog : public ::testing::Test {
 protected:
  fs::path log_path() const { return dir_.path() / "Process.log"; }

  std::unique_ptr<ChildProcess> writer(std::uintmax_t max_bytes, int id, long count) const {
    return std::make_unique<ChildProcess>(std::vector<std::string>{
        test_child_program().string(), "write-log", log_path().string(), std::to_string(max_bytes),
        std::to_string(id), std::to_string(count)});
  }

  // A rotating destination of this process on the log, under a logger of
  // its own.
  Logger& destination(std::uintmax_t max_bytes, const std::string& suffix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    Logger& log = get_logger(std::string(info->test_suite_name()) + "." + info->name() + suffix);
    log.set_level(Level::Info);
    log.add_sink(std::make_shared<RotatingFileSink>(log_path(), max_bytes, kBackups));
    return log;
  }

  TempDir dir_;
};

// All writers get "go" only once every one of them is ready, so that they
// run at full speed side by side.
void start_together(std::vector<std::unique_ptr<ChildProcess>>& writers) {
  for (auto& w : writers) ASSERT_EQ(w->read_line(), "ready");
  for (auto& w : writers) w->write_line("go");
  for (auto& w : writers) ASSERT_EQ(w->read_line(), "writing");
}

TEST_F(SharedLog, ManyProcessesLoseNoRecordAcrossRollOvers) {
  // About 320 bytes a line: some 23 files of 64 KiB, all within the backups.
  constexpr std::uintmax_t kMax = 64 * 1024;
  constexpr int kWriters = 4;
  constexpr long kCount = 1200;
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int w = 1; w <= kWriters; ++w) writers.push_back(writer(kMax, w, kCount));
  start_together(writers);
  for (auto& w : writers) {
    EXPECT_EQ(w->read_line(std::chrono::seconds(120)), "done");
    EXPECT_EQ(w->wait(), 0);
  }

  const LogContents log = read_log(log_path());
  EXPECT_THAT(log.broken, ::testing::IsEmpty());
  expect_every_record_once(log, kWriters, kCount);
  EXPECT_GE(log.backups, 10) << "too few roll-overs to tell";
  expect_layout(log, kMax, kWriters);
}

TEST_F(SharedLog, WriterKilledMidRunLeavesNoWedge) {
  constexpr std::uintmax_t kMax = 64 * 1024;
  constexpr int kWriters = 4;
  constexpr long kCount = 1000;
  constexpr int kVictim = kWriters + 1;
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int w = 1; w <= kWriters; ++w) writers.push_back(writer(kMax, w, kCount));
  writers.push_back(writer(kMax, kVictim, 0));  // writes until killed
  start_together(writers);
  // Killed once a few roll-overs are behind it (or the others are done).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(log_path().string() + ".3") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  writers.back()->kill_hard();
  writers.back()->wait();
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(writers[w]->read_line(std::chrono::seconds(120)), "done");
    EXPECT_EQ(writers[w]->wait(), 0);
  }

  const LogContents log = read_log(log_path());
  // At most the record being written when it died is incomplete.
  EXPECT_LE(log.broken.size(), 1u);
  expect_every_record_once(log, kWriters, kCount);
  // What the killed writer wrote before it died stays, without a gap.
  const auto victims = log.numbers_of(kVictim);
  if (!victims.empty()) {
    EXPECT_EQ(*victims.begin(), 0);
    EXPECT_EQ(static_cast<long>(victims.size()), *victims.rbegin() + 1);
  }
  expect_layout(log, kMax, kWriters + 1);
}

TEST_F(SharedLog, LockHolderKilledFreesTheLock) {
  constexpr std::uintmax_t kMax = 16 * 1024;
  Logger& log = destination(kMax, "");
  log.info("%s", shared_log_record(1, 0));
  ChildProcess holder({test_child_program().string(), "lock-log", log_path().string()});
  ASSERT_EQ(holder.read_line(), "locked");
  holder.kill_hard();
  holder.wait();

  // Enough for several roll-overs, each of which needs the lock.
  ::testing::internal::CaptureStderr();
  for (long n = 1; n < 200; ++n) log.info("%s", shared_log_record(1, n));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  const LogContents contents = read_log(log_path());
  expect_every_record_once(contents, 1, 200);
  EXPECT_GE(contents.backups, 3);
}

TEST_F(SharedLog, StragglerHoldingTheOldestBackupDoesNotStopTheShift) {
  constexpr std::uintmax_t kMax = 16 * 1024;
  constexpr int kStraggler = 1;
  constexpr int kBusy = 2;
  Logger& straggler = destination(kMax, ".straggler");
  Logger& busy = destination(kMax, ".busy");
  straggler.info("%s", shared_log_record(kStraggler, 0));

  // The straggler's file moves through every backup and out while it stays
  // open there: about 50 lines a file, 40 roll-overs.
  constexpr long kCount = 2000;
  ::testing::internal::CaptureStderr();
  for (long n = 0; n < kCount; ++n) busy.info("%s", shared_log_record(kBusy, n));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  {
    const LogContents log = read_log(log_path());
    EXPECT_EQ(log.backups, kBackups);
    EXPECT_EQ(log.times(kStraggler, 0), 0) << "its file was the oldest and is gone";
    // The newest records are all there, from some record up to the last.
    const auto numbers = log.numbers_of(kBusy);
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(*numbers.rbegin(), kCount - 1);
    EXPECT_EQ(static_cast<long>(numbers.size()), *numbers.rbegin() - *numbers.begin() + 1);
  }

  // Its file was full when it was rolled away, and its next line is longer
  // than the busy writer's: that record finds the current file.
  constexpr long kLonger = 1000000;
  straggler.info("%s", shared_log_record(kStraggler, kLonger));
  const LogContents log = read_log(log_path());
  EXPECT_EQ(log.times(kStraggler, kLonger), 1);
  expect_layout(log, kMax, 2);
  EXPECT_THAT(log.broken, ::testing::IsEmpty());
}

TEST_F(SharedLog, TwoDestinationsOnOnePathInOneProcess) {
  // About 3000 lines of 320 bytes in files of 48 KiB: some 20 roll-overs.
  constexpr std::uintmax_t kMax = 48 * 1024;
  constexpr long kCount = 1500;
  Logger& first = destination(kMax, ".first");
  Logger& second = destination(kMax, ".second");
  ::testing::internal::CaptureStderr();
  std::thread other([&] {
    for (long n = 0; n < kCount; ++n) second.info("%s", shared_log_record(2, n));
  });
  for (long n = 0; n < kCount; ++n) first.info("%s", shared_log_record(1, n));
  other.join();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  const LogContents log = read_log(log_path());
  EXPECT_THAT(log.broken, ::testing::IsEmpty());
  expect_every_record_once(log, 2, kCount);
  EXPECT_GE(log.backups, 10);
  expect_layout(log, kMax, 2);
}

}  // namespace
}  // namespace quillon::logging
