// Records per second through the rotating file destination the client's
// loggers use (1 MiB files, 32 backups), with the full line layout and every
// record written through to the file as the product does:
//
// - threads: one thread and four threads sharing one logger, a message that
//   fills a line of about 150 bytes, as the client's own do. Goal: at least
//   340,000 records/s on one thread.
// - processes: one process and four processes, each with its own logger on
//   the one file, each writing 12,000 records of about 250 bytes as fast as
//   it can; the counter "lost" tells how many of them the log and its
//   backups do not hold afterwards. Goal: one process at least 0.8 times as
//   fast as the previous destination.
//
// Both run with today's destination and with the previous one, kept below
// only to measure against: it rolled over on its own in each process,
// without a lock of the path or a look at the file the path names.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common_lib/config/common_params.h"
#include "common_lib/logging/logger.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quillon::logging::Logger;
using quillon::logging::RotatingFileSink;

// The previous rotating destination (POSIX), as it was: the size check on
// the descriptor, and a roll-over that each destination makes alone.
class PreviousRotatingFileSink : public quillon::logging::Sink {
 public:
  PreviousRotatingFileSink(fs::path file, std::uintmax_t max_bytes, int backup_count)
      : file_(std::move(file)), max_bytes_(max_bytes), backup_count_(backup_count) {
    open();
  }
  ~PreviousRotatingFileSink() override { close(); }
  PreviousRotatingFileSink(const PreviousRotatingFileSink&) = delete;
  PreviousRotatingFileSink& operator=(const PreviousRotatingFileSink&) = delete;

 protected:
  void sink_it(const std::string& text) override {
    if (max_bytes_ > 0 && current_size() + text.size() >= max_bytes_) roll_over();
    if (fd_ < 0) open();
    std::string_view left = text;
    while (!left.empty()) {
      const ssize_t n = ::write(fd_, left.data(), left.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::system_error(errno, std::generic_category(), "Cannot write");
      left.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  void open() {
    fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "Cannot open log file");
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::uintmax_t current_size() const {
    const off_t end = fd_ < 0 ? 0 : ::lseek(fd_, 0, SEEK_END);
    return end < 0 ? 0 : static_cast<std::uintmax_t>(end);
  }
  void roll_over() {
    close();
    auto backup = [this](int n) {
      auto name = file_;
      name += "." + std::to_string(n);
      return name;
    };
    std::error_code ec;
    fs::remove(backup(backup_count_), ec);
    for (int n = backup_count_ - 1; n >= 1 && !ec; --n) {
      if (fs::exists(backup(n))) fs::rename(backup(n), backup(n + 1), ec);
    }
    if (!ec) fs::rename(file_, backup(1), ec);
    open();
    if (ec) throw fs::filesystem_error("Cannot roll over log file", file_, ec);
  }

  fs::path file_;
  std::uintmax_t max_bytes_;
  int backup_count_;
  int fd_ = -1;
};

enum class Destination { Previous = 0, Current = 1 };

std::shared_ptr<quillon::logging::Sink> rotating(Destination which, const fs::path& file) {
  if (which == Destination::Previous) {
    return std::make_shared<PreviousRotatingFileSink>(file, quillon::MAX_LOG_SIZE,
                                                      quillon::MAX_LOG_BACKUP_COUNT);
  }
  return std::make_shared<RotatingFileSink>(file, quillon::MAX_LOG_SIZE,
                                            quillon::MAX_LOG_BACKUP_COUNT);
}

const char* label(Destination which) {
  return which == Destination::Previous ? "previous" : "current";
}

// --- threads of one process ---------------------------------------------------

struct RotatingLog {
  fs::path dir = fs::temp_directory_path() / "quillon_bench_logging";
  Logger logger{"bench"};
  explicit RotatingLog(Destination which) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    logger.set_level(quillon::logging::Level::Debug);
    logger.add_sink(rotating(which, dir / "bench.log"));
  }
  ~RotatingLog() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

RotatingLog* g_log = nullptr;

void BM_RotatingFileRecords(benchmark::State& state) {
  const auto which = static_cast<Destination>(state.range(0));
  if (state.thread_index() == 0) g_log = new RotatingLog(which);
  const std::string job = "job-4711";
  for (auto _ : state) {
    g_log->logger.info("Fetched the metadata of %s: %s entries, next page at offset %s.", job, 1234,
                       567890);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(label(which));
  if (state.thread_index() == 0) {
    delete g_log;
    g_log = nullptr;
  }
}
BENCHMARK(BM_RotatingFileRecords)
    ->ArgName("destination")
    ->Arg(0)
    ->Arg(1)
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime();

// --- processes sharing one file -------------------------------------------------

constexpr long kRecordsPerProcess = 12000;
fs::path g_self;

// About 250 bytes of message, and whose record it is.
std::string process_record(int writer, long number) {
  return "writer=" + std::to_string(writer) + " record=" + std::to_string(number) + " " +
         std::string(220, 'p');
}

// Run as a child: "--writer previous|current FILE WRITER".
int run_writer(Destination which, const fs::path& file, int writer) {
  Logger log("bench-writer");
  log.set_level(quillon::logging::Level::Info);
  log.add_sink(rotating(which, file));
  std::cout << "ready" << std::endl;
  std::string line;
  if (!std::getline(std::cin, line) || line != "go") return 2;
  for (long n = 0; n < kRecordsPerProcess; ++n) log.info("%s", process_record(writer, n));
  std::cout << "done" << std::endl;
  return 0;
}

// The records the log and its backups hold, each counted once.
std::size_t records_found(const fs::path& file) {
  std::set<std::pair<int, long>> found;
  for (int n = 0; n <= quillon::MAX_LOG_BACKUP_COUNT; ++n) {
    auto name = file;
    if (n > 0) name += "." + std::to_string(n);
    const std::string text = quillon::testing::TempDir::read(name);
    for (std::size_t at = text.find("writer="); at != std::string::npos;
         at = text.find("writer=", at + 1)) {
      int writer = 0;
      long number = 0;
      if (std::sscanf(text.c_str() + at, "writer=%d record=%ld", &writer, &number) == 2) {
        found.insert({writer, number});
      }
    }
  }
  return found.size();
}

void BM_ProcessesSharingAFile(benchmark::State& state) {
  const auto which = static_cast<Destination>(state.range(0));
  const int processes = static_cast<int>(state.range(1));
  double lost = 0;
  for (auto _ : state) {
    quillon::testing::TempDir dir;
    const auto file = dir.path() / "Process.log";
    std::vector<std::unique_ptr<quillon::testing::ChildProcess>> writers;
    for (int w = 0; w < processes; ++w) {
      writers.push_back(std::make_unique<quillon::testing::ChildProcess>(std::vector<std::string>{
          g_self.string(), "--writer", label(which), file.string(), std::to_string(w)}));
    }
    for (auto& w : writers) w->read_line();  // "ready": started and set up
    const auto start = std::chrono::steady_clock::now();
    for (auto& w : writers) w->write_line("go");
    for (auto& w : writers) w->read_line(std::chrono::seconds(300));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    for (auto& w : writers) w->wait();
    lost += static_cast<double>(processes * kRecordsPerProcess) -
            static_cast<double>(records_found(file));
  }
  state.SetItemsProcessed(state.iterations() * processes * kRecordsPerProcess);
  state.counters["lost"] = benchmark::Counter(lost, benchmark::Counter::kAvgIterations);
  state.SetLabel(label(which));
}
BENCHMARK(BM_ProcessesSharingAFile)
    ->ArgNames({"destination", "processes"})
    ->ArgsProduct({{0, 1}, {1, 4}})
    ->Iterations(5)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--writer") {
    const auto which =
        std::string(argv[2]) == "previous" ? Destination::Previous : Destination::Current;
    return run_writer(which, argv[3], std::stoi(argv[4]));
  }
  g_self = fs::absolute(argv[0]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
