#include "common_lib/text/internal/ini_document.h"

#include <algorithm>
#include <limits>
#include <set>

#include "common_lib/text/pytext.h"

namespace quillon::config {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view kind_text(IniParseError::Kind kind) {
  switch (kind) {
    case IniParseError::Kind::MissingSectionHeader:
      return "key line before the first section header";
    case IniParseError::Kind::BadLine:
      return "line is neither comment, section header, key line nor continuation";
    case IniParseError::Kind::DuplicateSection:
      return "section occurs twice";
    case IniParseError::Kind::DuplicateKey:
      return "key occurs twice in one section";
    case IniParseError::Kind::NotUtf8:
      return "text is not valid UTF-8";
  }
  return "unreadable line";
}

// Keys are compared and kept as str.lower makes them.
std::string lower_key(std::string_view s) {
  return pytext::lower(s);
}

// White space as str.strip knows it.
std::string_view trim_left(std::string_view s) {
  return pytext::lstrip(s);
}

std::string_view trim_right(std::string_view s) {
  return pytext::rstrip(s);
}

std::string_view trim(std::string_view s) {
  return pytext::strip(s);
}

// "[name]" with the name running to the last "]" of the line, whatever
// follows it; nothing when the line is no section header.
std::optional<std::string_view> section_header(std::string_view text) {
  if (!text.starts_with('[')) return std::nullopt;
  const auto close = text.rfind(']');
  if (close == std::string_view::npos || close < 2) return std::nullopt;
  return text.substr(1, close - 1);
}

}  // namespace

IniParseError::IniParseError(Kind kind, std::size_t line)
    : std::runtime_error("INI text cannot be read, line " + std::to_string(line) + ": " +
                         std::string(kind_text(kind))),
      kind_(kind),
      line_(line) {}

// Reads one text into a document, line by line, keeping what has been read
// when a line fails.
class IniReader {
 public:
  explicit IniReader(IniDocument& doc) : doc_(doc) {}

  void read(std::string_view text) {
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    std::size_t line_number = 0;
    while (!text.empty()) {
      const auto end = text.find_first_of("\r\n");
      const auto line = text.substr(0, end);
      ++line_number;
      if (!pytext::is_utf8(line)) throw IniParseError(IniParseError::Kind::NotUtf8, line_number);
      read_line(line, line_number);
      if (end == std::string_view::npos) break;
      const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
      text.remove_prefix(end + (crlf ? 2 : 1));
    }
  }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  void read_line(std::string_view line, std::size_t line_number) {
    const auto text = trim(line);
    if (text.starts_with('#') || text.starts_with(';')) return;
    if (text.empty()) {
      if (has_open_key()) ++pending_blank_lines_;
      return;
    }
    // Indentation counts characters, as the conventions' reader counts them.
    const auto indent = pytext::leading_space_count(line);
    if (has_open_key() && indent > indent_level_) {
      continue_value(text);
      return;
    }
    indent_level_ = indent;
    if (const auto name = section_header(text)) {
      begin_section(std::string(*name), line_number);
    } else {
      read_key_line(text, line_number);
    }
  }

  bool has_open_key() const { return entry_ != kNone; }

  void continue_value(std::string_view part) {
    auto& value = doc_.sections_[section_].entries[entry_].second;
    value.append(pending_blank_lines_ + 1, '\n');
    value.append(part);
    pending_blank_lines_ = 0;
  }

  void begin_section(const std::string& name, std::size_t line_number) {
    if (!seen_sections_.insert(name).second) {
      throw IniParseError(IniParseError::Kind::DuplicateSection, line_number);
    }
    auto* existing = doc_.find(name);
    auto& section = existing ? *existing : doc_.append_section(name);
    section_ = static_cast<std::size_t>(&section - doc_.sections_.data());
    seen_keys_.clear();
    entry_ = kNone;
  }

  void read_key_line(std::string_view text, std::size_t line_number) {
    if (section_ == kNone) {
      throw IniParseError(IniParseError::Kind::MissingSectionHeader, line_number);
    }
    const auto split = text.find_first_of("=:");
    const auto key = trim_right(text.substr(0, std::min(split, text.size())));
    if (split == std::string_view::npos || key.empty()) {
      throw IniParseError(IniParseError::Kind::BadLine, line_number);
    }
    auto lower = lower_key(key);
    if (!seen_keys_.insert(lower).second) {
      throw IniParseError(IniParseError::Kind::DuplicateKey, line_number);
    }
    auto& section = doc_.sections_[section_];
    doc_.value_slot(section, lower) = std::string(trim_left(text.substr(split + 1)));
    entry_ = section.index.find(lower)->second;
    pending_blank_lines_ = 0;
  }

  IniDocument& doc_;
  std::size_t section_ = kNone;          // section being read
  std::size_t entry_ = kNone;            // key whose value continuation lines extend
  std::size_t indent_level_ = 0;         // indentation of the last header or key line
  std::size_t pending_blank_lines_ = 0;  // blank lines kept only if the value goes on
  std::set<std::string> seen_sections_;
  std::set<std::string> seen_keys_;  // keys of the current section in this read
};

void IniDocument::read(std::string_view text) {
  IniReader(*this).read(text);
}

std::string IniDocument::write(std::string_view line_end) const {
  std::string continuation(line_end);
  continuation += '\t';
  std::string out;
  for (const auto& section : sections_) {
    out.append("[").append(section.name).append("]").append(line_end);
    for (const auto& [key, value] : section.entries) {
      out.append(key).append(" = ");
      for (const char c : value) {
        if (c == '\n') {
          out.append(continuation);
        } else {
          out.push_back(c);
        }
      }
      out.append(line_end);
    }
    out.append(line_end);
  }
  return out;
}

bool IniDocument::has_section(std::string_view name) const {
  return find(name) != nullptr;
}

bool IniDocument::add_section(const std::string& name) {
  if (has_section(name)) return false;
  append_section(name);
  return true;
}

bool IniDocument::remove_section(std::string_view name) {
  const auto it = index_.find(name);
  if (it == index_.end()) return false;
  sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(it->second));
  rebuild_index();
  return true;
}

std::vector<std::string> IniDocument::sections() const {
  std::vector<std::string> names;
  names.reserve(sections_.size());
  for (const auto& section : sections_) names.push_back(section.name);
  return names;
}

std::vector<std::string> IniDocument::keys(std::string_view section) const {
  std::vector<std::string> names;
  if (const auto* s = find(section)) {
    for (const auto& entry : s->entries) names.push_back(entry.first);
  }
  return names;
}

std::optional<std::string> IniDocument::get(std::string_view section, std::string_view key) const {
  const auto* s = find(section);
  if (!s) return std::nullopt;
  const auto it = s->index.find(lower_key(key));
  if (it == s->index.end()) return std::nullopt;
  return s->entries[it->second].second;
}

void IniDocument::set(std::string_view section, std::string_view key, std::string value) {
  auto* s = find(section);
  if (!s) throw std::out_of_range("no section " + std::string(section));
  value_slot(*s, lower_key(key)) = std::move(value);
}

IniDocument::Section* IniDocument::find(std::string_view name) {
  const auto it = index_.find(name);
  return it == index_.end() ? nullptr : &sections_[it->second];
}

const IniDocument::Section* IniDocument::find(std::string_view name) const {
  const auto it = index_.find(name);
  return it == index_.end() ? nullptr : &sections_[it->second];
}

IniDocument::Section& IniDocument::append_section(const std::string& name) {
  index_.emplace(name, sections_.size());
  sections_.push_back(Section{name, {}, {}});
  return sections_.back();
}

std::string& IniDocument::value_slot(Section& section, const std::string& lower_key) {
  const auto [it, added] = section.index.emplace(lower_key, section.entries.size());
  if (added) section.entries.emplace_back(lower_key, std::string{});
  return section.entries[it->second].second;
}

void IniDocument::rebuild_index() {
  index_.clear();
  for (std::size_t i = 0; i < sections_.size(); ++i) index_.emplace(sections_[i].name, i);
}

}  // namespace quillon::config
