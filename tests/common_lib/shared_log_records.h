// The records that the shared-log tests write, from the test itself and
// from quillon_test_child: "w<writer> r<number> " and a fixed filler, so
// that a reader can tell whose record a line holds and whether it is whole.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::testing {

inline constexpr std::size_t kSharedLogFiller = 200;

inline std::string shared_log_record(int writer, long number) {
  return "w" + std::to_string(writer) + " r" + std::to_string(number) + " " +
         std::string(kSharedLogFiller, 'x') + " end";
}

struct SharedLogRecord {
  int writer;
  long number;
};

// The record a log line's message holds; nullopt for a line that is not
// one whole record.
inline std::optional<SharedLogRecord> parse_shared_log_record(std::string_view message) {
  int writer = 0;
  long number = 0;
  int used = 0;
  const std::string text(message);
  if (std::sscanf(text.c_str(), "w%d r%ld %n", &writer, &number, &used) != 2 || used <= 0) {
    return std::nullopt;
  }
  if (text != shared_log_record(writer, number)) return std::nullopt;
  return SharedLogRecord{writer, number};
}

}  // namespace quillon::testing
