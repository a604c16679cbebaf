/// Named loggers with file, rotating-file and standard-error destinations.
///
/// Messages are fixed texts with "%s" placeholders, filled with the text form
/// of each argument. A record below its logger's level is dropped before it is
/// formatted. Every record carries the source file, function and line of the
/// call that issued it.
/// @file
/// @brief Named loggers with file, rotating-file and standard-error destinations.
///
/// @par Thread safety
/// Every call of this header may be made from any thread at the same time:
/// get_logger's registry is guarded by a lock; a Logger's level is read and set
/// atomically and its destinations are replaced under its own lock (a record in
/// flight keeps the destinations it started with); each Sink writes one record
/// at a time, whole. The setup_*_logger operations may run while other threads
/// log; two set-ups of the same logger at once each attach their destinations.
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

/// The SDK's namespace: every public type and call of the library.
namespace quillon {

// --- log files ----------------------------------------------------------------

/// Size in bytes at which setup_rotating_logger's file rolls over (1 MiB).
inline constexpr std::uintmax_t MAX_LOG_SIZE = 1048576;
/// Number of backups setup_rotating_logger keeps ("<file>.1" to "<file>.32").
inline constexpr int MAX_LOG_BACKUP_COUNT = 32;
/// The library logger of a main process, and of any other (a worker).
/// Name of the main process's library logger (see get_logger()).
inline constexpr std::string_view PARENT_LOGGER_NAME = "parent_process.log";
/// Name of the library logger of any process not named "MainProcess".
inline constexpr std::string_view QX_PROCESS_LOGGER = "Process.log";

}  // namespace quillon

/// Loggers, their destinations and the description of failures.
namespace quillon::logging {

/// Severity of a record; a logger passes the records at or above its level.
enum class Level : int { Debug = 10, Info = 20, Warning = 30, Error = 40 };

// "DEBUG", "INFO", "WARNING" or "ERROR".
/// The name of a level as log lines show it: "DEBUG", "INFO", "WARNING" or "ERROR".
std::string_view level_name(Level level);

/// Text form of a message argument: text as it is, booleans as "True"/"False",
/// numbers in decimal.
inline std::string to_text(std::string_view s) {
  return std::string(s);
}
/// Text form of a C string; a null pointer gives "None".
inline std::string to_text(const char* s) {
  return s ? std::string(s) : std::string("None");
}
/// Text form of a string: the string itself.
inline std::string to_text(const std::string& s) {
  return s;
}
/// Text form of a boolean: "True" or "False".
inline std::string to_text(bool b) {
  return b ? "True" : "False";
}
/// Text form of a path: its native string.
inline std::string to_text(const std::filesystem::path& p) {
  return p.string();
}
/// Text form of an integer (not bool, not char): its decimal digits.
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) std::string
    to_text(T v) {
  return std::to_string(v);
}

/// Replaces each "%s" of fmt, left to right, by the next argument. Extra
/// placeholders stay as they are; "%%" stands for one "%".
std::string fill_placeholders(std::string_view fmt, const std::vector<std::string>& args);

/// @var quillon::logging::Format::where
/// The place of the call: the caller's file, function and line, taken by the
/// constructor's defaulted parameter.
/// @fn quillon::logging::Format::Format
/// Takes the text and, by default, the place of the caller: a call such as
/// `log.info("Started %s", name)` makes one without naming it.

/// A message text with the place of the call that logs it. The text is not
/// copied: it must outlive the call (a literal does).
// A message text with the place of the call that logs it.
struct Format {
  /// The message, with "%s" placeholders.
  std::string_view text;
  SourceLocation where;

  template <class S>
  requires std::is_convertible_v<const S&, std::string_view> Format(
      const S& s, SourceLocation w = SourceLocation::current())  // NOLINT
      : text(s), where(w) {}
};

/// Function name of a call's place as it appears in a log line: the bare
/// name, without return type, scope or parameters.
// Function name of a source location as it appears in a log line: the bare
// name, without return type, scope or parameters.
std::string function_name(const SourceLocation& where);
// The same for a name as a compiler spells it ("void ns::C::m(int) const",
// "int __cdecl main(void)", "f"); lambdas give "<lambda>".
/// The bare function name of a name as a compiler spells it: "m" of
/// "void ns::C::m(int) const", "main" of "int __cdecl main(void)", "f" of "f";
/// lambdas give "<lambda>".
std::string bare_function_name(std::string_view spelled);

/// @var quillon::logging::Record::where
/// The place of the call that issued the record: the caller's file, function and line.
/// @var quillon::logging::Record::failure
/// Description of the failure being handled (Logger::exception), if any.

/// One record, as the destinations receive it.
struct Record {
  /// Its severity.
  Level level;
  /// The message with its placeholders filled.
  std::string message;
  SourceLocation where;
  std::optional<std::string> failure;  // description of the failure being handled
  /// When it was made.
  std::chrono::system_clock::time_point time = std::chrono::system_clock::now();
};

/// One log line without its line end (the failure description, when present,
/// follows on further lines).
std::string format_record(const Record& record);

/// A destination. The base owns the lock; derived classes write one already
/// formatted record (line end included) in sink_it.
///
/// A failure while writing loses that one record and leaves a notice on
/// standard error; it never reaches the code that logged.
class Sink {
 public:
  /// Destroys the destination.
  virtual ~Sink() = default;
  /// Formats the record and writes it, whole, under this destination's lock.
  /// A failing write does not throw (see the class); may be called from any
  /// thread.
  void write(const Record& record);

 protected:
  /// Writes one formatted record (line end included). Called under the lock.
  virtual void sink_it(const std::string& text) = 0;
  /// The line end of this destination: CR LF for files on Windows, LF
  /// elsewhere and for the console (whose text mode adds the CR itself).
  virtual std::string_view line_end() const { return "\n"; }

 private:
  std::mutex mutex_;
};

/// Standard error, with the full line layout.
class StderrSink : public Sink {
 protected:
  /// Writes the record to standard error.
  void sink_it(const std::string& text) override;
};

/// A file opened for appending when the destination is made (created if
/// missing); a file that cannot be opened fails with std::system_error.
/// Other destinations, in this process or in others, may append to the same
/// file: each record stays whole.
class FileSink : public Sink {
 public:
  /// Opens (or creates) file for appending.
  /// @throws std::system_error when the file cannot be opened.
  explicit FileSink(std::filesystem::path file);
  /// Closes the file.
  ~FileSink() override;
  /// Not copyable.
  FileSink(const FileSink&) = delete;
  /// Not copyable.
  FileSink& operator=(const FileSink&) = delete;

  /// The file's path, as given.
  const std::filesystem::path& path() const { return file_; }

 protected:
  /// Appends the record to the file.
  void sink_it(const std::string& text) override;
  /// CR LF on Windows, LF elsewhere.
  std::string_view line_end() const override { return file_line_end(); }

  /// Opens the file for appending (after close()).
  void open();
  /// Closes the file.
  void close();
  /// Size of the open file in bytes.
  std::uintmax_t current_size();
  /// The open file (for a derived destination).
  host::LogFile& log_file() { return *log_file_; }

 private:
  std::filesystem::path file_;
  std::unique_ptr<host::LogFile> log_file_;
};

/// A file that rolls over before a record would bring it to max_bytes: the
/// backups "<file>.1" (newest) to "<file>.<backup_count>" (oldest) shift by
/// one, the oldest is deleted, the current file becomes ".1" and a fresh one
/// is opened. A max_bytes of 0 never rolls over.
/// One record takes at most a sixteenth of max_bytes (64 KiB of the usual
/// 1 MiB): a longer one is cut there and ends in "...[record cut, <size>
/// bytes]", so that no single record can push the history out of the backups.
///
/// Several destinations may share the file, in one process or in many: a
/// roll-over happens under a lock of the path that all of them take, after
/// a look at whether the path still names the file this destination holds;
/// when another destination rolled over already, this one moves on to the
/// new file instead. Writes take no lock where the system appends whole
/// (POSIX), so a file may pass max_bytes by at most one record per writer.
class RotatingFileSink : public FileSink {
 public:
  /// Opens (or creates) file for appending; it rolls over at max_bytes and keeps
  /// backup_count backups.
  /// @throws std::system_error when the file cannot be opened.
  RotatingFileSink(std::filesystem::path file, std::uintmax_t max_bytes, int backup_count);

  /// Without a roll-over of its own, a destination looks at the path at
  /// least this often, so that one that writes seldom leaves a file the
  /// others rolled away.
  static constexpr std::chrono::milliseconds kPathCheckInterval{250};

 protected:
  /// Appends the record, rolling over first when it would not fit.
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

/// A named logger: a level and a list of destinations (Sink).
///
/// Loggers are made and owned by the process-wide registry (get_logger()) and
/// live until the process ends; the destinations are shared with the logger.
///
/// Thread safety: every member may be called from any thread at the same time.
/// A record below the level is dropped before its message is formatted. A
/// logger without destinations writes its WARNING and ERROR records, bare, to
/// standard error. Logging never throws for a failing destination: that record
/// is lost there and a notice goes to standard error.
class Logger {
 public:
  /// A logger of that name, level unset, no destination (use get_logger() instead).
  explicit Logger(std::string name) : name_(std::move(name)) {}
  /// Not copyable.
  Logger(const Logger&) = delete;
  /// Not copyable.
  Logger& operator=(const Logger&) = delete;

  /// The logger's name.
  const std::string& name() const { return name_; }
  /// Sets the level (atomically).
  void set_level(Level level);
  /// The level set, or none while unset.
  std::optional<Level> level() const;
  /// True when a record of this level passes (an unset level passes WARNING
  /// and above).
  bool enabled(Level level) const;
  /// Adds a destination; records that start afterwards reach it too.
  void add_sink(std::shared_ptr<Sink> sink);

  /// A DEBUG record: f's "%s" placeholders are filled with the arguments' to_text forms.
  template <class... A>
  void debug(Format f, const A&... a) {
    log(Level::Debug, f, a...);
  }
  /// An INFO record (see debug()).
  template <class... A>
  void info(Format f, const A&... a) {
    log(Level::Info, f, a...);
  }
  /// A WARNING record (see debug()).
  template <class... A>
  void warning(Format f, const A&... a) {
    log(Level::Warning, f, a...);
  }
  /// An ERROR record (see debug()).
  template <class... A>
  void error(Format f, const A&... a) {
    log(Level::Error, f, a...);
  }
  /// An ERROR record carrying the description of the exception being handled;
  /// call it inside a catch block.
  template <class... A>
  void exception(Format f, const A&... a) {
    if (enabled(Level::Error)) {
      const std::array<std::string, sizeof...(A)> args{to_text(a)...};
      emit(Level::Error, f, args, true);
    }
  }
  /// A record of the given level (see debug()).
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

/// @fn quillon::logging::RaisedAt::RaisedAt
/// Takes the place of the caller (the throw site, when a derived type's
/// constructor hands its own defaulted parameter on).
/// @fn quillon::logging::RaisedAt::~RaisedAt
/// Destroys it.
/// @fn quillon::logging::RaisedAt::raised_at
/// The place where the failure was raised: the file, function and line of the
/// code that made it.

// Base for failures that know where they were raised (the client's own
// exception types), so that a logged failure names its place of origin. A
// derived type takes a SourceLocation defaulted to current() in its own
// constructor and hands it on, so that the place is the throw site.
/// Base of the failures that know where they were raised (the client's own
/// exception types, ClientException): describe_current_exception() and
/// Logger::exception name that place.
class RaisedAt {
 public:
  explicit RaisedAt(SourceLocation where = SourceLocation::current()) : raised_at_(where) {}
  virtual ~RaisedAt() = default;
  const SourceLocation& raised_at() const { return raised_at_; }

 private:
  SourceLocation raised_at_;
};

/// Description of the exception being handled: its type, its text and, for
/// the client's own failures, the place where it was raised; nested
/// exceptions follow, one "Caused by" line each.
/// Inside a catch block, as Logger::exception logs it; outside one: "no failure
/// is being handled".
std::string describe_current_exception();

/// The process-wide registry: the logger of that name, created on first use
/// and never removed.
/// Thread-safe: the registry is guarded by a lock; the reference stays valid
/// until the process ends.
Logger& get_logger(std::string_view name);

/// The library logger of the current process: "Process.log" in a process not
/// named "MainProcess", otherwise "parent_process.log".
Logger& get_logger();

/// The default level of the set-up operations. The configuration side hands
/// it in when the library loads (from client.cfg, config::get_log_level);
/// INFO until then.
/// Thread-safe (atomic).
void set_default_level(Level level);
/// The default level of the set-up operations (atomic read).
Level default_level();

/// Attach a rotating file (1 MiB, 32 backups) and, when asked, standard error
/// to the named logger, set its level and write the banner.
/// The file is "<log_file_path>/<log_file_name>"; level, when not given, is
/// default_level(). Each call attaches new destinations: call it once per logger.
/// @throws std::system_error when the file cannot be opened (the logger is then
/// left as it was).
void setup_rotating_logger(std::string_view logger_name, std::string_view log_file_name,
                           const std::filesystem::path& log_file_path,
                           std::optional<Level> level = std::nullopt,
                           bool add_stream_handler = true);

/// The same with a plain file that grows without limit.
/// @throws std::system_error when the file cannot be opened (the logger is then
/// left as it was).
void setup_logger(std::string_view logger_name, std::string_view log_file_name,
                  const std::filesystem::path& log_file_path,
                  std::optional<Level> level = std::nullopt, bool add_stream_handler = true);

/// The start-up banner, eight INFO records.
void log_starting_header(Logger& log);

}  // namespace quillon::logging
