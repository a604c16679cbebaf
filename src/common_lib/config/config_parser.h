// The two configuration files of the application data folder: the internal
// file shared with the local service and the user-editable client.cfg. Both
// heal themselves: a missing file is created with defaults, a damaged one is
// reset, a missing section or key is filled with its default.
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

namespace quillon::config {

// A key's default: a whole number, a boolean or text, stored as text.
using DefaultValue = std::variant<std::int64_t, bool, std::string>;
std::string default_text(const DefaultValue& value);  // "5001", "True", text

struct KeyDefault {
  std::string key;
  DefaultValue value;
};
struct SectionDefaults {
  std::string name;
  std::vector<KeyDefault> keys;
};
// What a healthy file holds, in order.
using SectionMap = std::vector<SectionDefaults>;

// Loads, heals and writes one INI file. A file that exists but yields no
// section after six reads ends the process (ExitRequest with status 1).
class BaseConfigParser : public IniDocument {
 public:
  // Verifies and heals the loaded document.
  void check_file();
  // Fills the class's sections with defaults and writes the file; with clear
  // set, the class's own sections are removed first.
  void create_file(bool clear = false);
  // Rewrites the whole file from the document.
  void write_to_file();

  const std::filesystem::path& file_path() const { return file_; }

 protected:
  // An empty path fails with "file needs to be set in child class.".
  BaseConfigParser(std::filesystem::path file, SectionMap sections, logging::Logger* logger);

  logging::Logger& logger() const { return *logger_; }
  const SectionMap& sections() const { return sections_; }

 private:
  void load();

  std::filesystem::path file_;
  SectionMap sections_;
  logging::Logger* logger_;
};

class InternalConfigParser : public BaseConfigParser {
 public:
  explicit InternalConfigParser(logging::Logger* logger = nullptr);

  std::optional<std::string> get_internal(std::string_view key,
                                          std::optional<std::string> fallback = std::nullopt) const;
  std::string get_port() const;
  std::string get_token() const;
  bool get_show_full_disk_access() const;

  void set_port(std::int64_t value);
  void set_token(const std::string& token);
  void set_show_full_disk_access(bool value);

  static SectionMap section_map();
};

class ExternalConfigParser : public BaseConfigParser {
 public:
  ExternalConfigParser();

  std::optional<std::string> get_config(std::string_view key,
                                        std::optional<std::string> fallback = std::nullopt) const;
  bool get_debug_log() const;
  // The stored text, or the default as text when the key is absent.
  std::string get_worker_count() const;
  std::string get_metadata_thread_count() const;
  std::string get_data_thread_count() const;

  static SectionMap section_map();

 private:
  void validate();
};

// The level logging uses by default: DEBUG when client.cfg switches debug
// logging on (exactly "True"), else INFO. Reads the file anew (creating or
// healing it) at every call; the library's load hands the result to
// logging::set_default_level.
logging::Level get_log_level();

}  // namespace quillon::config
