#include "common_lib/config/config_parser.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "common_lib/base/exit_request.h"
#include "common_lib/config/common_params.h"
#include "common_lib/config/config_seams.h"
#include "common_lib/host/atomic_file.h"
#include "common_lib/logging/logger.h"
#include "common_lib/text/system_text.h"
#include "platform/platform.h"

namespace quillon::config {

namespace {

// Another process may be rewriting the file; a read that finds no section is
// repeated this many times in all, with a short pause after each.
constexpr int kMaxReads = 6;

void default_pause() {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::atomic<PauseFunction> g_read_pause{&default_pause};

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::nullopt;
  return text;
}

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// A file's text in UTF-8: the system's encoding (the ANSI code page on
// Windows) unless the file begins with a UTF-8 byte order mark, as editors
// that save UTF-8 on Windows write it. Bytes that are neither are handed on
// as they are, for the reader to refuse.
std::string file_text(std::string bytes) {
  if (bytes.starts_with(kUtf8Mark)) return bytes;
  if (auto text = system_text::to_utf8(bytes)) return std::move(*text);
  return bytes;
}

// The bytes to write: the system's encoding, or UTF-8 behind a byte order
// mark when a value holds a character that encoding has no place for, so
// that nothing is lost.
std::string file_bytes(const std::string& text) {
  if (auto bytes = system_text::from_utf8(text)) return std::move(*bytes);
  return std::string(kUtf8Mark) + text;
}

bool regular_file_exists(const std::filesystem::path& file) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(file, ignored);
}

// One or more ASCII digits with a value from 1 to 128; leading zeros allowed.
bool is_valid_count(const std::optional<std::string>& value) {
  if (!value || value->empty()) return false;
  int number = 0;
  for (const char c : *value) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
    if (number > 128) return false;
  }
  return number >= 1;
}

std::filesystem::path data_file(std::string_view name) {
  return APPLICATION_DATA_SAVE_PATH() / std::filesystem::path(name);
}

std::filesystem::path checked_path(std::filesystem::path file) {
  if (file.empty()) throw std::runtime_error("file needs to be set in child class.");
  return file.lexically_normal().make_preferred();
}

}  // namespace

std::string default_text(const DefaultValue& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "True" : "False";
  return std::get<std::string>(value);
}

void set_read_pause(PauseFunction pause) {
  g_read_pause.store(pause ? pause : &default_pause);
}

// --- BaseConfigParser ----------------------------------------------------------

BaseConfigParser::BaseConfigParser(std::filesystem::path file, SectionMap sections,
                                   logging::Logger* logger)
    : file_(checked_path(std::move(file))),
      sections_(std::move(sections)),
      logger_(logger ? logger : &logging::get_logger()) {
  load();
}

void BaseConfigParser::load() {
  if (!regular_file_exists(file_)) {
    logger().debug("No config file found at %s.Creating it with default values.", file_);
    create_file();
    return;
  }
  try {
    for (int reads = 0; reads < kMaxReads && IniDocument::empty(); ++reads) {
      if (auto bytes = read_whole_file(file_)) read(file_text(std::move(*bytes)));
      g_read_pause.load()();
    }
  } catch (const IniParseError&) {
    logger().exception("Error occurred while parsing the config file=%s.Recreating", file_);
    create_file(true);
    return;
  }
  if (IniDocument::empty()) {
    constexpr std::string_view kNoSection = "No section found in config file=%s.Exiting.";
    logger().error(kNoSection, file_);
    throw ExitRequest(1, logging::fill_placeholders(kNoSection, {logging::to_text(file_)}));
  }
  check_file();
}

void BaseConfigParser::check_file() {
  for (const auto& section : sections_) {
    if (!has_section(section.name)) {
      logger().warning("Section=%s not found in config file=%s.Recreating.", section.name, file_);
      create_file(true);
      return;
    }
    for (const auto& [key, value] : section.keys) {
      const auto stored = get(section.name, key);
      if (stored && !stored->empty()) continue;
      logger().warning("key=%s not found in config file=%s.Recreating.", key, file_);
      set(section.name, key, default_text(value));
      write_to_file();
    }
  }
}

void BaseConfigParser::create_file(bool clear) {
  if (clear) {
    for (const auto& section : sections_) remove_section(section.name);
  }
  for (const auto& section : sections_) {
    add_section(section.name);
    for (const auto& [key, value] : section.keys) set(section.name, key, default_text(value));
  }
  write_to_file();
}

void BaseConfigParser::write_to_file() {
  try {
    fsutil::replace_file_contents(file_, file_bytes(write(file_line_end())));
  } catch (const std::system_error& failure) {
    // Named by the file's own path, not the temporary's; when its folder
    // could not be made at start-up, that is the cause, not the folder's
    // absence.
    throw std::filesystem::filesystem_error("cannot write the file", file_,
                                            ignored_folder_failure(file_).value_or(failure.code()));
  }
}

// --- InternalConfigParser --------------------------------------------------------

InternalConfigParser::InternalConfigParser(logging::Logger* logger)
    : BaseConfigParser(data_file(INTERNAL_CONFIG_FILE), section_map(), logger) {}

SectionMap InternalConfigParser::section_map() {
  return {{std::string(INTERNAL),
           {{std::string(PORT), DEFAULT_PORT},
            {std::string(TOKEN), internal_token()},
            {std::string(FULL_DISK), true}}}};
}

std::optional<std::string> InternalConfigParser::get_internal(
    std::string_view key, std::optional<std::string> fallback) const {
  auto value = get(INTERNAL, key);
  return value ? value : fallback;
}

std::string InternalConfigParser::get_port() const {
  return *get_internal(PORT, default_text(DEFAULT_PORT));
}

std::string InternalConfigParser::get_token() const {
  return *get_internal(TOKEN, internal_token());
}

bool InternalConfigParser::get_show_full_disk_access() const {
  return get_internal(FULL_DISK) == "True";
}

void InternalConfigParser::set_port(std::int64_t value) {
  set(INTERNAL, PORT, default_text(value));
  write_to_file();
}

void InternalConfigParser::set_token(const std::string& token) {
  set(INTERNAL, TOKEN, token);
  write_to_file();
}

void InternalConfigParser::set_show_full_disk_access(bool value) {
  set(INTERNAL, FULL_DISK, default_text(value));
  write_to_file();
}

// --- ExternalConfigParser --------------------------------------------------------

ExternalConfigParser::ExternalConfigParser()
    : BaseConfigParser(data_file(EXTERNAL_CONFIG_FILE), section_map(), nullptr) {
  validate();
}

SectionMap ExternalConfigParser::section_map() {
  return {{std::string(CLIENT_CONFIG),
           {{std::string(WORKER_COUNT), DEFAULT_WORKERS},
            {std::string(DEBUG_LOG), false},
            {std::string(METADATA_THREAD), DEFAULT_THREAD_COUNT},
            {std::string(DATA_THREAD), DEFAULT_THREAD_COUNT}}}};
}

void ExternalConfigParser::validate() {
  const std::pair<std::string_view, std::int64_t> counts[] = {
      {WORKER_COUNT, DEFAULT_WORKERS},
      {METADATA_THREAD, DEFAULT_THREAD_COUNT},
      {DATA_THREAD, DEFAULT_THREAD_COUNT},
  };
  for (const auto& [key, fallback] : counts) {
    if (is_valid_count(get_config(key))) continue;
    logger().warning("Resetting the current value for %s as its not configured correctly.", key);
    set(CLIENT_CONFIG, key, default_text(fallback));
    write_to_file();
  }
}

std::optional<std::string> ExternalConfigParser::get_config(
    std::string_view key, std::optional<std::string> fallback) const {
  auto value = get(CLIENT_CONFIG, key);
  return value ? value : fallback;
}

bool ExternalConfigParser::get_debug_log() const {
  return get_config(DEBUG_LOG) == "True";
}

logging::Level get_log_level() {
  const ExternalConfigParser parser;
  return parser.get_debug_log() ? logging::Level::Debug : logging::Level::Info;
}

std::string ExternalConfigParser::get_worker_count() const {
  return *get_config(WORKER_COUNT, default_text(DEFAULT_WORKERS));
}

std::string ExternalConfigParser::get_metadata_thread_count() const {
  return *get_config(METADATA_THREAD, default_text(DEFAULT_THREAD_COUNT));
}

std::string ExternalConfigParser::get_data_thread_count() const {
  return *get_config(DATA_THREAD, default_text(DEFAULT_THREAD_COUNT));
}

}  // namespace quillon::config
