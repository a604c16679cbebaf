#include "common_lib/logging/logger.h"

#include <openssl/crypto.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <system_error>
#include <typeinfo>

#include "common_lib/base/exit_request.h"
#include "common_lib/base/internal/shared_constants.h"
#include "common_lib/base/qx_client_params.h"
#include "common_lib/host/host_info.h"
#include "common_lib/host/log_file.h"
#include "common_lib/host/process_names.h"
#include "platform/platform.h"

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define QUILLON_HAS_CXXABI 1
#endif

namespace quillon::logging {

// --- levels and messages ---------------------------------------------------

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warning:
      return "WARNING";
    case Level::Error:
      return "ERROR";
  }
  return "UNKNOWN";
}

namespace {

void append_filled(std::string& out, std::string_view fmt, std::span<const std::string> args) {
  std::size_t next = 0;
  // Copies the text between directives in runs rather than byte by byte.
  while (!fmt.empty()) {
    const auto at = fmt.find('%');
    if (at == std::string_view::npos || at + 1 >= fmt.size()) {
      out += fmt;
      break;
    }
    out += fmt.substr(0, at);
    if (fmt[at + 1] == '%') {
      out += '%';
      fmt.remove_prefix(at + 2);
    } else if (fmt[at + 1] == 's' && next < args.size()) {
      out += args[next++];
      fmt.remove_prefix(at + 2);
    } else {
      out += '%';
      fmt.remove_prefix(at + 1);
    }
  }
}

std::string filled(std::string_view fmt, std::span<const std::string> args) {
  std::size_t size = fmt.size();
  for (const auto& a : args) size += a.size();
  std::string out;
  out.reserve(size);  // at least as long as the result: one allocation
  append_filled(out, fmt, args);
  return out;
}

}  // namespace

std::string fill_placeholders(std::string_view fmt, const std::vector<std::string>& args) {
  return filled(fmt, args);
}

// --- function names ----------------------------------------------------------
//
// Compilers spell a function differently: GCC "void ns::C::m(int) const" and
// "T f(T) [with T = int]", MSVC "void __cdecl ns::C::m<int>(int) const",
// libc++ the bare "m". The log shows the bare name in every case.

namespace {

bool ends_with_word(std::string_view s, std::string_view word) {
  if (!s.ends_with(word)) return false;
  if (s.size() == word.size()) return true;
  const char before = s[s.size() - word.size() - 1];
  return before == ':' || before == ' ';
}

bool is_lambda(std::string_view s) {
  return s.find("<lambda") != std::string_view::npos ||
         s.find("(lambda at") != std::string_view::npos ||
         s.find("(anonymous class)::operator()") != std::string_view::npos;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Drops what follows the parameter list: " const", " &&", " noexcept"...
std::string_view strip_qualifiers(std::string_view s) {
  static constexpr std::string_view kQualifiers[] = {"const", "volatile", "noexcept",
                                                     "&&",    "&",        "__ptr64"};
  for (bool again = true; again;) {
    again = false;
    s = trim(s);
    for (auto q : kQualifiers) {
      const bool follows_parameters = s.size() > q.size() && (s[s.size() - q.size() - 1] == ' ' ||
                                                              s[s.size() - q.size() - 1] == ')');
      if (s.ends_with(q) && follows_parameters) {
        s.remove_suffix(q.size());
        again = true;
        break;
      }
    }
  }
  return s;
}

// Index of the opener matching the closer at s[close], scanning backwards;
// npos when it is unbalanced.
std::size_t matching_open(std::string_view s, std::size_t close, char open_c, char close_c) {
  int depth = 0;
  for (std::size_t i = close + 1; i-- > 0;) {
    if (s[i] == close_c) ++depth;
    if (s[i] == open_c && --depth == 0) return i;
  }
  return std::string_view::npos;
}

std::string_view strip_parameters(std::string_view s) {
  if (!s.ends_with(')')) return s;
  const auto open = matching_open(s, s.size() - 1, '(', ')');
  if (open == std::string_view::npos) return s;
  const auto before = trim(s.substr(0, open));
  // "operator()" spelled bare: the parentheses are the name.
  if (ends_with_word(before, "operator")) return s;
  return before;
}

std::string_view strip_template_arguments(std::string_view s) {
  if (!s.ends_with('>')) return s;
  const auto open = matching_open(s, s.size() - 1, '<', '>');
  if (open == std::string_view::npos || open == 0) return s;
  const auto before = s.substr(0, open);
  if (ends_with_word(before, "operator")) return s;  // operator<=>
  return before;
}

// "operator()", "operator<", "operator int": the name runs from the keyword
// to the end; MSVC's "operator ()" loses its space.
std::optional<std::string> operator_name(std::string_view s) {
  const auto at = s.rfind("operator");
  if (at == std::string_view::npos || !ends_with_word(s.substr(0, at + 8), "operator")) {
    return std::nullopt;
  }
  const auto after = s.substr(at + 8);
  if (!after.empty() && (std::isalnum(static_cast<unsigned char>(after[0])) || after[0] == '_')) {
    return std::nullopt;  // a name such as "operators"
  }
  const auto symbol = trim(after);
  if (symbol.empty()) return std::nullopt;
  const bool is_word = std::isalpha(static_cast<unsigned char>(symbol.front())) != 0;
  return "operator" + std::string(is_word ? " " : "") + std::string(symbol);
}

// The last name of a qualified name, after any return type: scans back to
// the first "::" or space outside brackets.
std::string_view last_name(std::string_view s) {
  int depth = 0;
  for (std::size_t i = s.size(); i-- > 0;) {
    const char c = s[i];
    if (c == ')' || c == '>' || c == ']' || c == '}' || c == '\'') ++depth;
    if (c == '(' || c == '<' || c == '[' || c == '{' || c == '`') --depth;
    if (depth == 0 && (c == ' ' || (c == ':' && i > 0 && s[i - 1] == ':'))) {
      return s.substr(i + 1);
    }
  }
  return s;
}

}  // namespace

namespace {

// A call site's file and function names are constants of the program: each
// thread keeps what it last worked out of one, since records come in runs
// from the same place. Each derive (a lambda of its own type) gets its own
// memory.
template <class Value, class Derive>
const Value& last_derived(const char* spelled, Derive derive) {
  thread_local const char* last_spelled = nullptr;
  thread_local Value last_value{};
  if (spelled != last_spelled || spelled == nullptr) {
    last_value = derive(spelled == nullptr ? "" : spelled);
    last_spelled = spelled;
  }
  return last_value;
}

const std::string& cached_function_name(const SourceLocation& where) {
  return last_derived<std::string>(where.function_name(),
                                   [](std::string_view s) { return bare_function_name(s); });
}

}  // namespace

std::string function_name(const SourceLocation& where) {
  return cached_function_name(where);
}

std::string bare_function_name(std::string_view s) {
  if (is_lambda(s)) return "<lambda>";
  if (const auto with = s.find(" [with "); with != std::string_view::npos) s = s.substr(0, with);
  s = strip_parameters(strip_qualifiers(s));
  if (auto op = operator_name(s)) return *op;
  const auto name = last_name(strip_template_arguments(trim(s)));
  return name.empty() ? std::string("<unknown>") : std::string(name);
}

// --- the line layout -----------------------------------------------------------

namespace {

std::string_view file_stem(std::string_view file) {
  if (const auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  if (const auto dot = file.rfind('.'); dot != std::string_view::npos && dot > 0) {
    file = file.substr(0, dot);
  }
  return file;
}

// The stem views the program's constant file name text.
std::string_view cached_file_stem(const SourceLocation& where) {
  return last_derived<std::string_view>(where.file_name(),
                                        [](std::string_view s) { return file_stem(s); });
}

// "2024-03-05 14:07:09,482" in local time. The text up to the comma changes
// once a second: each thread keeps the one of its last second.
void append_time_stamp(std::string& out, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since_epoch = time.time_since_epoch();
  const auto ms = duration_cast<milliseconds>(since_epoch - floor<seconds>(since_epoch)).count();
  const std::time_t second = system_clock::to_time_t(floor<seconds>(time));
  thread_local std::time_t last_second = 0;
  thread_local char last_text[40] = "";
  if (second != last_second || last_text[0] == '\0') {
    const std::tm tm = host::local_time(second);
    std::snprintf(last_text, sizeof last_text, "%04d-%02d-%02d %02d:%02d:%02d,", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    last_second = second;
  }
  const int m = static_cast<int>(ms);
  const char millis[3] = {static_cast<char>('0' + m / 100), static_cast<char>('0' + m / 10 % 10),
                          static_cast<char>('0' + m % 10)};
  out += last_text;
  out.append(millis, 3);
}

void append_padded_level(std::string& out, Level level) {
  const auto name = level_name(level);
  out += name;
  if (name.size() < 8) out.append(8 - name.size(), ' ');
}

void append_number(std::string& out, std::uint_least32_t n) {
  char digits[16];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), n).ptr;
  out.append(digits, end);
}

// The failure description with this destination's line ends.
void append_lines(std::string& out, std::string_view text, std::string_view line_end) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    out += text.substr(0, nl);
    out += line_end;
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

void append_record(std::string& line, const Record& record) {
  append_time_stamp(line, record.time);
  line += ' ';
  append_current_process_name(line);
  line += ' ';
  append_current_thread_name(line);
  line += ' ';
  line += cached_file_stem(record.where);
  line += ' ';
  line += cached_function_name(record.where);
  line += "() at ";
  append_number(line, record.where.line());
  line += ' ';
  append_padded_level(line, record.level);
  line += ' ';
  line += record.message;
}

void render(std::string& out, const Record& record, std::string_view line_end) {
  append_record(out, record);
  out += line_end;
  if (record.failure) append_lines(out, *record.failure, line_end);
}

}  // namespace

std::string format_record(const Record& record) {
  std::string line;
  line.reserve(160 + record.message.size());  // one allocation for the whole line
  append_record(line, record);
  return line;
}

// --- destinations ----------------------------------------------------------------

namespace {

// Standard error is the last resort for the facility's own troubles and for
// loggers without destinations; one fwrite per text keeps texts whole.
void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void report_write_failure(std::string_view what) {
  write_stderr("--- Logging error ---\n" + std::string(what) + "\nThe record was lost.\n");
}

}  // namespace

void Sink::write(const Record& record) {
  // Formatting needs no lock; only the write itself is serialised. Each
  // thread renders into a buffer of its own that it keeps between records.
  constexpr std::size_t kKeptCapacity = 64 * 1024;
  thread_local std::string text;
  text.clear();
  try {
    render(text, record, line_end());
    const std::lock_guard lock(mutex_);
    sink_it(text);
  } catch (const ExitRequest&) {
    throw;
  } catch (const std::exception& e) {
    report_write_failure(e.what());
  }
  if (text.capacity() > kKeptCapacity) std::string().swap(text);
}

void StderrSink::sink_it(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stderr) != text.size() || std::fflush(stderr) != 0) {
    throw std::system_error(errno, std::generic_category(), "Cannot write to standard error");
  }
}

FileSink::FileSink(std::filesystem::path file)
    : file_(std::move(file)), log_file_(std::make_unique<host::LogFile>(file_)) {
  open();
}

FileSink::~FileSink() {
  close();
}

void FileSink::open() {
  log_file_->open();
}

void FileSink::close() {
  log_file_->close();
}

std::uintmax_t FileSink::current_size() {
  if (!log_file_->is_open()) return 0;
  // A size the system cannot tell counts as empty: the record is still
  // written.
  try {
    return log_file_->size();
  } catch (const std::system_error&) {
    return 0;
  }
}

void FileSink::sink_it(const std::string& text) {
  // A file lost in an earlier failure gets one more chance per record.
  if (!log_file_->is_open()) open();
  log_file_->append(text);
}

RotatingFileSink::RotatingFileSink(std::filesystem::path file, std::uintmax_t max_bytes,
                                   int backup_count)
    : FileSink(std::move(file)),
      max_bytes_(max_bytes),
      backup_count_(backup_count),
      last_path_check_(std::chrono::steady_clock::now()) {}

void RotatingFileSink::sink_it(const std::string& text) {
  const std::uintmax_t record_limit = max_bytes_ / 16;
  if (max_bytes_ == 0 || text.size() <= record_limit) {
    if (max_bytes_ > 0) make_room(text.size());
    FileSink::sink_it(text);
    return;
  }
  const std::string tail =
      "...[record cut, " + std::to_string(text.size()) + " bytes]" + std::string(line_end());
  std::size_t keep = record_limit > tail.size() ? record_limit - tail.size() : 0;
  // Never half a UTF-8 sequence: back up to the start of the one cut.
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  const std::string cut = text.substr(0, keep) + tail;
  make_room(cut.size());
  FileSink::sink_it(cut);
}

void RotatingFileSink::make_room(std::uintmax_t size) {
  const auto now = std::chrono::steady_clock::now();
  const bool look_due = now - last_path_check_ >= kPathCheckInterval;
  if (!look_due && current_size() + size < max_bytes_) return;
  const std::lock_guard shared(log_file());  // every writer of this path
  last_path_check_ = now;
  // Another writer rolled over since this one opened its file (or is
  // killed half-way, the path empty): the file at the path is the current one.
  if (!log_file().is_open() || !log_file().at_path()) {
    open();
    if (current_size() + size < max_bytes_) return;
  } else if (current_size() + size < max_bytes_) {
    return;
  }
  roll_over();
}

void RotatingFileSink::roll_over() {
  close();
  auto backup = [this](int n) {
    auto name = path();
    name += "." + std::to_string(n);
    return name;
  };
  // Shifting fails only on a file that exists and cannot be moved; the
  // current file must still be reopened so that later records find it.
  std::error_code ec;
  if (backup_count_ > 0) {
    host::remove_log_backup(backup(backup_count_), ec);
    for (int n = backup_count_ - 1; n >= 1 && !ec; --n) {
      if (std::filesystem::exists(backup(n))) std::filesystem::rename(backup(n), backup(n + 1), ec);
    }
    if (!ec) std::filesystem::rename(path(), backup(1), ec);
  }
  open();
  if (ec) throw std::filesystem::filesystem_error("Cannot roll over log file", path(), ec);
}

// --- loggers -----------------------------------------------------------------------

void Logger::set_level(Level level) {
  level_.store(static_cast<int>(level));
}

std::optional<Level> Logger::level() const {
  const int value = level_.load();
  if (value == 0) return std::nullopt;
  return static_cast<Level>(value);
}

bool Logger::enabled(Level level) const {
  const int value = level_.load();
  const int threshold = value == 0 ? static_cast<int>(Level::Warning) : value;
  return static_cast<int>(level) >= threshold;
}

void Logger::add_sink(std::shared_ptr<Sink> sink) {
  const std::lock_guard lock(mutex_);
  auto more = std::make_shared<SinkList>(*sinks_);
  more->push_back(std::move(sink));
  sinks_ = std::move(more);
}

std::shared_ptr<const Logger::SinkList> Logger::sinks() const {
  const std::lock_guard lock(mutex_);
  return sinks_;
}

void Logger::emit(Level level, const Format& f, std::span<const std::string> args,
                  bool with_failure) {
  Record record{level, filled(f.text, args), f.where, std::nullopt};
  if (with_failure) record.failure = describe_current_exception();
  const auto destinations = sinks();
  for (const auto& sink : *destinations) sink->write(record);
  if (!destinations->empty() || level < Level::Warning) return;
  // Without a destination, warnings and errors still reach the user, bare.
  std::string text = record.message + "\n";
  if (record.failure) text += *record.failure + "\n";
  write_stderr(text);
}

// --- failure descriptions ---------------------------------------------------------

namespace {

std::string demangle(const char* name) {
#ifdef QUILLON_HAS_CXXABI
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> readable(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  if (status == 0 && readable) return readable.get();
#endif
  return name;
}

// The type as the thrower wrote it: std::throw_with_nested wraps it in a
// library type ("std::_Nested_exception<T>") that means nothing to a reader.
std::string type_name(const std::exception& e) {
  std::string name = demangle(typeid(e).name());
  const auto open = name.find('<');
  if (dynamic_cast<const std::nested_exception*>(&e) && open != std::string::npos &&
      name.ends_with('>') && name.substr(0, open).find("ested") != std::string::npos) {
    name = name.substr(open + 1, name.size() - open - 2);
  }
  return name;
}

std::string describe(const std::exception& e) {
  std::string text = type_name(e) + ": " + e.what();
  if (const auto* origin = dynamic_cast<const RaisedAt*>(&e)) {
    const auto& at = origin->raised_at();
    text += "\n  raised in " + std::string(file_stem(at.file_name())) + " " + function_name(at) +
            "() at " + std::to_string(at.line());
  }
  return text;
}

// One line per failure, outermost first, following std::nested_exception.
void describe_chain(std::exception_ptr failure, std::string& out) {
  for (int depth = 0; failure && depth < 16; ++depth) {
    if (depth > 0) out += "\nCaused by ";
    std::exception_ptr inner;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      out += describe(e);
      if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e)) {
        inner = nested->nested_ptr();
      }
    } catch (const std::nested_exception& nested) {
      out += "unknown failure";
      inner = nested.nested_ptr();
    } catch (...) {
      out += "unknown failure (not a std::exception)";
    }
    failure = inner;
  }
}

}  // namespace

std::string describe_current_exception() {
  const auto failure = std::current_exception();
  if (!failure) return "no failure is being handled";
  std::string out;
  describe_chain(failure, out);
  return out;
}

// --- the registry -------------------------------------------------------------------

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
};

Registry& registry() {
  // Never destroyed: loggers must outlive every static that logs on its way out.
  static auto* instance = new Registry;
  return *instance;
}

}  // namespace

Logger& get_logger(std::string_view name) {
  auto& reg = registry();
  const std::lock_guard lock(reg.mutex);
  auto it = reg.loggers.find(name);
  if (it == reg.loggers.end()) {
    it = reg.loggers.emplace(std::string(name), std::make_unique<Logger>(std::string(name))).first;
  }
  return *it->second;
}

Logger& get_logger() {
  const bool main_process = current_process_name() == MAIN_PROCESS_NAME;
  return get_logger(main_process ? PARENT_LOGGER_NAME : QX_PROCESS_LOGGER);
}

// --- set-up and banner ----------------------------------------------------------------

namespace {

std::atomic<int> g_default_level{static_cast<int>(Level::Info)};

void setup(std::string_view logger_name, std::shared_ptr<Sink> file_sink,
           std::optional<Level> level, bool add_stream_handler) {
  Logger& log = get_logger(logger_name);
  const Level chosen = level ? *level : default_level();
  log.set_level(chosen);
  if (add_stream_handler) {
    log.add_sink(std::make_shared<StderrSink>());
    log.set_level(chosen);
  }
  log.add_sink(std::move(file_sink));
  log_starting_header(log);
}

std::filesystem::path join(const std::filesystem::path& folder, std::string_view name) {
  return folder / std::filesystem::path(std::string(name));
}

}  // namespace

void set_default_level(Level level) {
  g_default_level.store(static_cast<int>(level));
}

Level default_level() {
  return static_cast<Level>(g_default_level.load());
}

void setup_rotating_logger(std::string_view logger_name, std::string_view log_file_name,
                           const std::filesystem::path& log_file_path, std::optional<Level> level,
                           bool add_stream_handler) {
  // The file opens first, so that a failure leaves the logger untouched.
  auto sink = std::make_shared<RotatingFileSink>(join(log_file_path, log_file_name), MAX_LOG_SIZE,
                                                 MAX_LOG_BACKUP_COUNT);
  setup(logger_name, std::move(sink), level, add_stream_handler);
}

void setup_logger(std::string_view logger_name, std::string_view log_file_name,
                  const std::filesystem::path& log_file_path, std::optional<Level> level,
                  bool add_stream_handler) {
  auto sink = std::make_shared<FileSink>(join(log_file_path, log_file_name));
  setup(logger_name, std::move(sink), level, add_stream_handler);
}

void log_starting_header(Logger& log) {
  log.info("**************************************************");
  log.info("**************************************************");
  log.info("Client version=%s", QX_CLIENT_VERSION);
  log.info("Host os=%s", quillon::platform());
  log.info("Arch=%s", host::machine_architecture());
  log.info("os version=%s", host::os_release());
  log.info("SSL version=%s", OpenSSL_version(OPENSSL_VERSION));
  log.info("Timezone=%s", host::timezone_offset());
}

}  // namespace quillon::logging
