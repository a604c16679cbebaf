// Records per second through the rotating file destination the client's
// loggers use (1 MiB files, 32 backups), with the full line layout and every
// record written through to the file as the product does, on one thread and
// on four threads sharing the logger. Goal: at least 340,000 records/s on one
// thread. The message fills a line of about 150 bytes, as the client's own do.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common_lib/config/common_params.h"
#include "common_lib/logging/logger.h"

namespace {

using quillon::logging::Logger;
using quillon::logging::RotatingFileSink;

struct RotatingLog {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "quillon_bench_logging";
  Logger logger{"bench"};
  RotatingLog() {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    logger.set_level(quillon::logging::Level::Debug);
    logger.add_sink(std::make_shared<RotatingFileSink>(dir / "bench.log", quillon::MAX_LOG_SIZE,
                                                       quillon::MAX_LOG_BACKUP_COUNT));
  }
  ~RotatingLog() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

RotatingLog* g_log = nullptr;

void BM_RotatingFileRecords(benchmark::State& state) {
  if (state.thread_index() == 0) g_log = new RotatingLog;
  const std::string job = "job-4711";
  for (auto _ : state) {
    g_log->logger.info("Fetched the metadata of %s: %s entries, next page at offset %s.", job, 1234,
                       567890);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    delete g_log;
    g_log = nullptr;
  }
}
BENCHMARK(BM_RotatingFileRecords)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
