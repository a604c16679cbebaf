// An INI document: named sections in the order they were added, each an
// ordered list of lower-case keys with text values. It reads and writes the
// dialect of the client's configuration files, which administrators edit by
// hand, so reading is forgiving about layout and strict about ambiguity.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::config {

// A read that failed. The message names the line and the kind of fault but
// never the line's text, which may hold a secret such as the internal token.
class IniParseError : public std::runtime_error {
 public:
  enum class Kind {
    MissingSectionHeader,  // a key line before the first section header
    BadLine,               // neither comment, header, key line nor continuation
    DuplicateSection,      // a section header seen twice in one read
    DuplicateKey,          // a key seen twice in one section (after lower-casing)
    NotUtf8,               // text that is not valid UTF-8
  };

  IniParseError(Kind kind, std::size_t line);

  Kind kind() const noexcept { return kind_; }
  std::size_t line() const noexcept { return line_; }  // 1-based

 private:
  Kind kind_;
  std::size_t line_;
};

class IniDocument {
 public:
  // Adds the sections and keys of UTF-8 text to the document (a section
  // already present from an earlier read is continued). Dialect, with white
  // space and lower case as the conventions' str.strip and str.lower know
  // them:
  // - lines end with "\n", "\r\n" or "\r"; a leading UTF-8 byte order mark
  //   is skipped;
  // - a line whose text after leading white space begins with "#" or ";" is
  //   a comment; there are no comments after a value;
  // - a line beginning with "[" begins a section named by what lies between
  //   it and the line's last "]" (at least one character); names are
  //   case-sensitive;
  // - otherwise the first "=" or ":" splits key and value, both trimmed; the
  //   value may be empty; keys are kept in lower case;
  // - a line indented deeper (in characters) than its key line continues
  //   the value (joined with "\n"); blank lines inside a value are kept,
  //   those at its end are dropped; other blank lines are ignored.
  // Throws IniParseError at the first fault; what was read before the
  // faulty line stays in the document.
  void read(std::string_view text);

  // The document as text: "[name]", then "key = value" per key (further
  // lines of a value begun with a tab), then an empty line, per section.
  std::string write(std::string_view line_end = "\n") const;

  bool empty() const { return sections_.empty(); }
  bool has_section(std::string_view name) const;
  // Adds an empty section at the end; false when it exists already.
  bool add_section(const std::string& name);
  // False when there was no such section.
  bool remove_section(std::string_view name);
  std::vector<std::string> sections() const;
  // The keys of a section in order; empty for an absent section.
  std::vector<std::string> keys(std::string_view section) const;

  // Keys are case-insensitive in lookups and stores.
  std::optional<std::string> get(std::string_view section, std::string_view key) const;
  // A present key keeps its place; an absent one is appended. The section
  // must exist (std::out_of_range otherwise).
  void set(std::string_view section, std::string_view key, std::string value);

  friend bool operator==(const IniDocument& a, const IniDocument& b) {
    return a.sections_ == b.sections_;
  }

 private:
  friend class IniReader;

  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::map<std::string, std::size_t, std::less<>> index;  // key -> place in entries

    friend bool operator==(const Section& a, const Section& b) {
      return a.name == b.name && a.entries == b.entries;
    }
  };

  Section* find(std::string_view name);
  const Section* find(std::string_view name) const;
  Section& append_section(const std::string& name);
  // The value of key in section, created empty at the end when absent.
  std::string& value_slot(Section& section, const std::string& lower_key);
  void rebuild_index();

  std::vector<Section> sections_;
  std::map<std::string, std::size_t, std::less<>> index_;  // name -> place in sections_
};

}  // namespace quillon::config
