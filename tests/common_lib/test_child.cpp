// quillon_test_child: a helper program that the tests run as a real child
// process.
//
//   hold-lock PATH        takes the lock without waiting, prints "taken" or
//                         "busy"; then "unlock" on standard input releases it
//                         ("unlocked"); the end of standard input ends it.
//   wait-lock PATH        takes the lock, waiting; prints "taken" once held,
//                         then behaves as hold-lock.
//   print-hex HEX STATUS  writes the bytes to standard output, ends with STATUS.
//   print-repeat HEX N    writes the bytes N times.
//   sleep SECONDS         sleeps, then ends with status 0.
//   kill-as-other PID     drops to an unprivileged account and signals PID;
//                         prints "refused <errno>" or "sent".
//   write-log PATH MAX WRITER COUNT
//                         a rotating log destination (MAX bytes, 32 backups)
//                         on PATH; prints "ready", waits for "go" on standard
//                         input, prints "writing", logs COUNT records of
//                         writer WRITER (0: without end) and prints "done".
//   lock-log PATH         takes the lock that the writers of the log PATH
//                         share, prints "locked" and holds it until standard
//                         input ends.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common_lib/host/file_lock.h"
#include "common_lib/host/log_file.h"
#include "common_lib/logging/logger.h"
#include "shared_log_records.h"
#include "test_child_rights.h"

namespace {

int hold(const std::string& path, bool wait) {
  auto [handle, taken] = quillon::file_lock(path, !wait);
  std::cout << (taken ? "taken" : "busy") << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "unlock" && handle) {
      quillon::file_unlock(std::move(*handle));
      handle.reset();
      std::cout << "unlocked" << std::endl;
    }
  }
  return 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

int print_hex(const std::string& hex, int status, long repeat = 1) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(hex_value(hex[i]) * 16 + hex_value(hex[i + 1])));
  }
  for (long i = 0; i < repeat; ++i) std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
  return status;
}

int write_log(const std::string& path, std::uintmax_t max_bytes, int writer, long count) {
  quillon::logging::Logger log("shared-log-writer");
  log.set_level(quillon::logging::Level::Info);
  log.add_sink(std::make_shared<quillon::logging::RotatingFileSink>(path, max_bytes, 32));
  std::cout << "ready" << std::endl;
  std::string line;
  if (!std::getline(std::cin, line) || line != "go") return 4;
  std::cout << "writing" << std::endl;
  for (long n = 0; count == 0 || n < count; ++n) {
    log.info("%s", quillon::testing::shared_log_record(writer, n));
  }
  std::cout << "done" << std::endl;
  return 0;
}

int lock_log(const std::string& path) {
  quillon::host::LogFile file(path);
  file.lock();
  std::cout << "locked" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  file.unlock();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  quillon::testing::binary_stdout();
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if ((mode == "hold-lock" || mode == "wait-lock") && argc == 3) {
      return hold(argv[2], mode == "wait-lock");
    }
    if (mode == "print-hex" && argc == 4) return print_hex(argv[2], std::stoi(argv[3]));
    if (mode == "print-repeat" && argc == 4) return print_hex(argv[2], 0, std::stol(argv[3]));
    if (mode == "write-log" && argc == 6) {
      return write_log(argv[2], std::stoull(argv[3]), std::stoi(argv[4]), std::stol(argv[5]));
    }
    if (mode == "lock-log" && argc == 3) return lock_log(argv[2]);
    if (mode == "sleep" && argc == 3) {
      std::this_thread::sleep_for(std::chrono::seconds(std::stoi(argv[2])));
      return 0;
    }
    if (mode == "kill-as-other" && argc == 3) {
      std::cout << quillon::testing::kill_as_other(std::stoll(argv[2])) << std::endl;
      return 0;
    }
  } catch (const std::exception& e) {
    std::cout << "failed " << e.what() << std::endl;
    return 3;
  }
  std::cerr << "usage: quillon_test_child MODE ARGS\n";
  return 2;
}
