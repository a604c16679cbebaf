// Named loggers with file, rotating-file and standard-error destinations.
//
// Messages are fixed texts with "%s" placeholders, filled with the text form
// of each argument. A record below its logger's level is dropped before it is
// formatted. Every record carries the source file, function and line of the
// call that issued it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common_lib/base/source_location.h"
#include "platform/platform.h"

namespace quillon::host {
class LogFile;
}

namespace quillon {

// --- log files ----------------------------------------------------------------

inline constexpr std::uintmax_t MAX_LOG_SIZE = 1048576;
inline constexpr int MAX_LOG_BACKUP_COUNT = 32;
// The library logger of a main process, and of any other (a worker).
inline constexpr std::string_view PARENT_LOGGER_NAME = "parent_process.log";
inline constexpr std::string_view QX_PROCESS_LOGGER = "Process.log";

}  // namespace quillon

namespace quillon::logging {

enum class Level : int { Debug = 10, Info = 20, Warning = 30, Error = 40 };

// "DEBUG", "INFO", "WARNING" or "ERROR".
std::string_view level_name(Level level);

// Text form of a message argument: text as it is, booleans as "True"/"False",
// numbers in decimal.
inline std::string to_text(std::string_view s) {
  return std::string(s);
}
inline std::string to_text(const char* s) {
  return s ? std::string(s) : std::string("None");
}
inline std::string to_text(const std::string& s) {
  return s;
}
inline std::string to_text(bool b) {
  return b ? "True" : "False";
}
inline std::string to_text(const std::filesystem::path& p) {
  return p.string();
}
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) std::string
    to_text(T v) {
  return std::to_string(v);
}

// Replaces each "%s" of fmt, left to right, by the next argument. Extra
// placeholders stay as they are; "%%" stands for one "%".
std::string fill_placeholders(std::string_view fmt, const std::vector<std::string>& args);

// A message text with the place of the call that logs it.
struct Format {
  std::string_view text;
  SourceLocation where;

  template <class S>
  requires std::is_convertible_v<const S&, std::string_view> Format(
      const S& s, SourceLocation w = SourceLocation::current())  // NOLINT
      : text(s), where(w) {}
};

// Function name of a source location as it appears in a log line: the bare
// name, without return type, scope or parameters.
std::string function_name(const SourceLocation& where);
// The same for a name as a compiler spells it ("void ns::C::m(int) const",
// "int __cdecl main(void)", "f"); lambdas give "<lambda>".
std::string bare_function_name(std::string_view spelled);

struct Record {
  Level level;
  std::string message;
  SourceLocation where;
  std::optional<std::string> failure;  // description of the failure being handled
  std::chrono::system_clock::time_point time = std::chrono::system_clock::now();
};

// One log line without its line end (the failure description, when present,
// follows on further lines).
std::string format_record(const Record& record);

// A destination. The base owns the lock; derived classes write one already
// formatted record (line end included) in sink_it.
//
// A failure while writing loses that one record and leaves a notice on
// standard error; it never reaches the code that logged.
class Sink {
 public:
  virtual ~Sink() = default;
  void write(const Record& record);

 protected:
  virtual void sink_it(const std::string& text) = 0;
  // The line end of this destination: CR LF for files on Windows, LF
  // elsewhere and for the console (whose text mode adds the CR itself).
  virtual std::string_view line_end() const { return "\n"; }

 private:
  std::mutex mutex_;
};

// Standard error, with the full line layout.
class StderrSink : public Sink {
 protected:
  void sink_it(const std::string& text) override;
};

// A file opened for appending when the destination is made (created if
// missing); a file that cannot be opened fails with std::system_error.
// Other destinations, in this process or in others, may append to the same
// file: each record stays whole.
class FileSink : public Sink {
 public:
  explicit FileSink(std::filesystem::path file);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  const std::filesystem::path& path() const { return file_; }

 protected:
  void sink_it(const std::string& text) override;
  std::string_view line_end() const override { return file_line_end(); }

  void open();
  void close();
  // Size of the open file in bytes.
  std::uintmax_t current_size();
  host::LogFile& log_file() { return *log_file_; }

 private:
  std::filesystem::path file_;
  std::unique_ptr<host::LogFile> log_file_;
};

// A file that rolls over before a record would bring it to max_bytes: the
// backups "<file>.1" (newest) to "<file>.<backup_count>" (oldest) shift by
// one, the oldest is deleted, the current file becomes ".1" and a fresh one
// is opened. A max_bytes of 0 never rolls over.
// One record takes at most a sixteenth of max_bytes (64 KiB of the usual
// 1 MiB): a longer one is cut there and ends in "...[record cut, <size>
// bytes]", so that no single record can push the history out of the backups.
//
// Several destinations may share the file, in one process or in many: a
// roll-over happens under a lock of the path that all of them take, after
// a look at whether the path still names the file this destination holds;
// when another destination rolled over already, this one moves on to the
// new file instead. Writes take no lock where the system appends whole
// (POSIX), so a file may pass max_bytes by at most one record per writer.
class RotatingFileSink : public FileSink {
 public:
  RotatingFileSink(std::filesystem::path file, std::uintmax_t max_bytes, int backup_count);

  // Without a roll-over of its own, a destination looks at the path at
  // least this often, so that one that writes seldom leaves a file the
  // others rolled away.
  static constexpr std::chrono::milliseconds kPathCheckInterval{250};

 protected:
  void sink_it(const std::string& text) override;

 private:
  // Makes room for a record of size bytes; under the path's lock when the
  // file looks full or the path is due for a look.
  void make_room(std::uintmax_t size);
  void roll_over();

  std::uintmax_t max_bytes_;
  int backup_count_;
  std::chrono::steady_clock::time_point last_path_check_;
};

class Logger {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  const std::string& name() const { return name_; }
  void set_level(Level level);
  std::optional<Level> level() const;
  // True when a record of this level passes (an unset level passes WARNING
  // and above).
  bool enabled(Level level) const;
  void add_sink(std::shared_ptr<Sink> sink);

  template <class... A>
  void debug(Format f, const A&... a) {
    log(Level::Debug, f, a...);
  }
  template <class... A>
  void info(Format f, const A&... a) {
    log(Level::Info, f, a...);
  }
  template <class... A>
  void warning(Format f, const A&... a) {
    log(Level::Warning, f, a...);
  }
  template <class... A>
  void error(Format f, const A&... a) {
    log(Level::Error, f, a...);
  }
  // An ERROR record carrying the description of the exception being handled;
  // call it inside a catch block.
  template <class... A>
  void exception(Format f, const A&... a) {
    if (enabled(Level::Error)) {
      const std::array<std::string, sizeof...(A)> args{to_text(a)...};
      emit(Level::Error, f, args, true);
    }
  }
  template <class... A>
  void log(Level level, Format f, const A&... a) {
    if (enabled(level)) {
      const std::array<std::string, sizeof...(A)> args{to_text(a)...};
      emit(level, f, args, false);
    }
  }

 private:
  using SinkList = std::vector<std::shared_ptr<Sink>>;

  void emit(Level level, const Format& f, std::span<const std::string> args, bool with_failure);

  // The destinations as they are now; records hold on to the list they
  // started with while another thread adds one.
  std::shared_ptr<const SinkList> sinks() const;

  std::string name_;
  mutable std::mutex mutex_;  // guards sinks_
  // The level as its number, 0 while unset; read on every record without
  // taking the lock.
  std::atomic<int> level_{0};
  std::shared_ptr<const SinkList> sinks_ = std::make_shared<const SinkList>();
};

// Base for failures that know where they were raised (the client's own
// exception types), so that a logged failure names its place of origin. A
// derived type takes a SourceLocation defaulted to current() in its own
// constructor and hands it on, so that the place is the throw site.
class RaisedAt {
 public:
  explicit RaisedAt(SourceLocation where = SourceLocation::current()) : raised_at_(where) {}
  virtual ~RaisedAt() = default;
  const SourceLocation& raised_at() const { return raised_at_; }

 private:
  SourceLocation raised_at_;
};

// Description of the exception being handled: its type, its text and, for
// the client's own failures, the place where it was raised; nested
// exceptions follow, one "Caused by" line each.
std::string describe_current_exception();

// The process-wide registry: the logger of that name, created on first use
// and never removed.
Logger& get_logger(std::string_view name);

// The library logger of the current process: "Process.log" in a process not
// named "MainProcess", otherwise "parent_process.log".
Logger& get_logger();

// The default level of the set-up operations. The configuration side hands
// it in when the library loads (from client.cfg, config::get_log_level);
// INFO until then.
void set_default_level(Level level);
Level default_level();

// Attach a rotating file (1 MiB, 32 backups) and, when asked, standard error
// to the named logger, set its level and write the banner.
void setup_rotating_logger(std::string_view logger_name, std::string_view log_file_name,
                           const std::filesystem::path& log_file_path,
                           std::optional<Level> level = std::nullopt,
                           bool add_stream_handler = true);

// The same with a plain file that grows without limit.
void setup_logger(std::string_view logger_name, std::string_view log_file_name,
                  const std::filesystem::path& log_file_path,
                  std::optional<Level> level = std::nullopt, bool add_stream_handler = true);

// The start-up banner, eight INFO records.
void log_starting_header(Logger& log);

}  // namespace quillon::logging
