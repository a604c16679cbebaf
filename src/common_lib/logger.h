// Named loggers with file, rotating-file and standard-error destinations.
//
// Messages are fixed texts with "%s" placeholders, filled with the text form
// of each argument. A record below its logger's level is dropped before it is
// formatted. Every record carries the source file, function and line of the
// call that issued it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quillon::logging {

enum class Level : int { Debug = 10, Info = 20, Warning = 30, Error = 40 };

// "DEBUG", "INFO", "WARNING" or "ERROR".
std::string_view level_name(Level level);

// Text form of a message argument: text as it is, booleans as "True"/"False",
// numbers in decimal.
inline std::string to_text(std::string_view s) { return std::string(s); }
inline std::string to_text(const char* s) { return s ? std::string(s) : std::string("None"); }
inline std::string to_text(const std::string& s) { return s; }
inline std::string to_text(bool b) { return b ? "True" : "False"; }
inline std::string to_text(const std::filesystem::path& p) { return p.string(); }
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
std::string to_text(T v) {
  return std::to_string(v);
}

// Replaces each "%s" of fmt, left to right, by the next argument. Extra
// placeholders stay as they are; "%%" stands for one "%".
std::string fill_placeholders(std::string_view fmt, const std::vector<std::string>& args);

// A message text with the place of the call that logs it.
struct Format {
  std::string_view text;
  std::source_location where;

  template <class S>
    requires std::is_convertible_v<const S&, std::string_view>
  Format(const S& s, std::source_location w = std::source_location::current())  // NOLINT
      : text(s), where(w) {}
};

// Function name of a source location as it appears in a log line: the bare
// name, without return type, scope or parameters.
std::string function_name(const std::source_location& where);

struct Record {
  Level level;
  std::string message;
  std::source_location where;
  std::optional<std::string> failure;  // description of the failure being handled
};

// One log line without its line end (the failure description, when present,
// follows on further lines).
std::string format_record(const Record& record);

// A destination. The base owns the lock; derived classes write one already
// formatted record (line end included) in sink_it.
class Sink {
 public:
  virtual ~Sink() = default;
  void write(const Record& record);

 protected:
  virtual void sink_it(const std::string& text) = 0;

 private:
  std::mutex mutex_;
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
    if (enabled(Level::Error)) emit(Level::Error, f, {to_text(a)...}, true);
  }
  template <class... A>
  void log(Level level, Format f, const A&... a) {
    if (enabled(level)) emit(level, f, {to_text(a)...}, false);
  }

 private:
  void emit(Level level, const Format& f, std::vector<std::string> args, bool with_failure);

  std::string name_;
  mutable std::mutex mutex_;
  std::optional<Level> level_;
  std::vector<std::shared_ptr<Sink>> sinks_;
};

// Description of the exception being handled: its type, its text and, for
// the client's own failures, the place where it was raised.
std::string describe_current_exception();

// The process-wide registry: the logger of that name, created on first use
// and never removed.
Logger& get_logger(std::string_view name);

// The library logger of the current process: "Process.log" in a process not
// named "MainProcess", otherwise "parent_process.log".
Logger& get_logger();

// DEBUG when client.cfg switches debug logging on, else INFO; reads the file
// anew (creating or healing it) at every call.
Level get_log_level();

// The default level of the set-up operations, fixed by the first call for the
// rest of the process (the library's load makes that call).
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
