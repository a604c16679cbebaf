/// The two configuration files of the application data folder: the internal
/// file shared with the local service and the user-editable client.cfg. Both
/// heal themselves: a missing file is created with defaults, a damaged one is
/// reset, a missing section or key is filled with its default.
/// @file
/// @brief The configuration files (the internal file and client.cfg) and their parsers.
///
/// @par Thread safety
/// A parser object is not synchronised: one object serves one thread at a time.
/// Separate objects, in one process or in several, may read and write the same
/// file at once: every write replaces the file whole, so that a reader sees the
/// old file or the new one, never a mix. get_log_level() may be called from any
/// thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common_lib/logging/logger.h"
#include "common_lib/text/internal/ini_document.h"

/// The configuration files of the application data folder.
namespace quillon::config {

/// A key's default: a whole number, a boolean or text, stored as text.
using DefaultValue = std::variant<std::int64_t, bool, std::string>;
/// The stored text of a default: "5001", "True" or "False", the text itself.
std::string default_text(const DefaultValue& value);  // "5001", "True", text

/// A key and its default.
struct KeyDefault {
  /// The key.
  std::string key;
  /// Its default.
  DefaultValue value;
};
/// A section and the defaults of its keys, in order.
struct SectionDefaults {
  /// The section's name.
  std::string name;
  /// Its keys.
  std::vector<KeyDefault> keys;
};
/// What a healthy file holds, in order.
using SectionMap = std::vector<SectionDefaults>;

/// Loads, heals and writes one INI file. A file that exists but yields no
/// section after six reads ends the process (ExitRequest with status 1).
/// The file is read (created or healed) when the object is made; the object
/// then holds the document and writes it back when a value changes.
///
/// Failures: ExitRequest (status 1) for a file without sections after six reads;
/// std::filesystem::filesystem_error when the file cannot be written (named by
/// its path; the cause is the folder's permission failure when the data folder
/// could not be made).
class BaseConfigParser : public IniDocument {
 public:
  /// Verifies and heals the loaded document.
  /// @throws std::filesystem::filesystem_error when a healed file cannot be written.
  void check_file();
  /// Fills the class's sections with defaults and writes the file; with clear
  /// set, the class's own sections are removed first.
  /// @throws std::filesystem::filesystem_error when the file cannot be written.
  void create_file(bool clear = false);
  /// Rewrites the whole file from the document.
  /// @throws std::filesystem::filesystem_error when the file cannot be written.
  void write_to_file();

  /// The file's path.
  const std::filesystem::path& file_path() const { return file_; }

 protected:
  /// An empty path fails with "file needs to be set in child class.".
  /// Loads (creates, heals) the file; logger, when given, must outlive the object
  /// (null: the library logger).
  /// @throws std::runtime_error for an empty path; ExitRequest and
  /// std::filesystem::filesystem_error as the class says.
  BaseConfigParser(std::filesystem::path file, SectionMap sections, logging::Logger* logger);

  /// The logger the parser reports to.
  logging::Logger& logger() const { return *logger_; }
  /// The class's sections and defaults.
  const SectionMap& sections() const { return sections_; }

 private:
  void load();

  std::filesystem::path file_;
  SectionMap sections_;
  logging::Logger* logger_;
};

/// The internal file, shared with the local service: section INTERNAL with the
/// local service's port, the internal token and the full-disk-access flag.
class InternalConfigParser : public BaseConfigParser {
 public:
  /// Loads (creates, heals) the data folder's internal file.
  /// @throws ExitRequest, std::filesystem::filesystem_error as BaseConfigParser says.
  explicit InternalConfigParser(logging::Logger* logger = nullptr);

  /// The stored text of key in section INTERNAL, or fallback.
  std::optional<std::string> get_internal(std::string_view key,
                                          std::optional<std::string> fallback = std::nullopt) const;
  /// The local service's port, as stored ("5001" by default).
  std::string get_port() const;
  /// The internal token, as stored.
  std::string get_token() const;
  /// The full-disk-access flag ("True" is true).
  bool get_show_full_disk_access() const;

  /// Stores the port and writes the file.
  void set_port(std::int64_t value);
  /// Stores the token and writes the file.
  void set_token(const std::string& token);
  /// Stores the flag and writes the file.
  void set_show_full_disk_access(bool value);

  /// The file's sections and defaults.
  static SectionMap section_map();
};

/// client.cfg, the user-editable file: section CONFIG with the worker count,
/// debug logging and the thread counts. A count that is not a valid number is
/// reset to its default.
class ExternalConfigParser : public BaseConfigParser {
 public:
  /// Loads (creates, heals) the data folder's client.cfg.
  /// @throws ExitRequest, std::filesystem::filesystem_error as BaseConfigParser says.
  ExternalConfigParser();

  /// The stored text of key in section CONFIG, or fallback.
  std::optional<std::string> get_config(std::string_view key,
                                        std::optional<std::string> fallback = std::nullopt) const;
  /// True when debug logging is switched on (exactly "True").
  bool get_debug_log() const;
  /// The stored text, or the default as text when the key is absent.
  std::string get_worker_count() const;
  /// The metadata thread count's text, or its default.
  std::string get_metadata_thread_count() const;
  /// The data thread count's text, or its default.
  std::string get_data_thread_count() const;

  /// The file's sections and defaults.
  static SectionMap section_map();

 private:
  void validate();
};

/// The level logging uses by default: DEBUG when client.cfg switches debug
/// logging on (exactly "True"), else INFO. Reads the file anew (creating or
/// healing it) at every call; the library's load hands the result to
/// logging::set_default_level.
/// Throws what ExternalConfigParser's constructor throws.
logging::Level get_log_level();

}  // namespace quillon::config
