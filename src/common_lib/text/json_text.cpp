#include "common_lib/text/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "common_lib/text/pytext.h"

namespace quillon {
namespace {

using Json = nlohmann::ordered_json;

// unit is one UTF-16 code unit: four lower-case hexadecimal digits.
void append_u_escape(std::string& out, unsigned unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += pytext::hex_digit(unit >> shift);
}

void append_code_point(std::string& out, char32_t cp) {
  if (cp >= 0x10000) {
    const char32_t v = cp - 0x10000;
    append_u_escape(out, 0xD800 + static_cast<unsigned>(v >> 10));
    append_u_escape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
  } else {
    append_u_escape(out, static_cast<unsigned>(cp));
  }
}

void append_ascii_char(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    default:
      break;
  }
  // Only printable ASCII travels as itself; DEL is escaped too.
  if (c < 0x20 || c == 0x7F) {
    append_u_escape(out, c);
  } else {
    out += static_cast<char>(c);
  }
}

void append_string(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const pytext::Char c = pytext::char_at(s, i);
    if (!c.valid) {
      append_u_escape(out, 0xFFFD);
    } else if (c.code < 0x80) {
      append_ascii_char(out, static_cast<unsigned char>(c.code));
    } else {
      append_code_point(out, c.code);
    }
    i += c.size;
  }
  out += '"';
}

std::string format_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  return pytext::float_repr(v);
}

void append_value(std::string& out, const Json& v);

void append_object(std::string& out, const Json& v) {
  out += '{';
  bool first = true;
  for (const auto& [name, member] : v.items()) {
    if (!first) out += ", ";
    first = false;
    append_string(out, name);
    out += ": ";
    append_value(out, member);
  }
  out += '}';
}

void append_array(std::string& out, const Json& v) {
  out += '[';
  bool first = true;
  for (const auto& element : v) {
    if (!first) out += ", ";
    first = false;
    append_value(out, element);
  }
  out += ']';
}

void append_value(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      out += format_float(v.get<double>());
      return;
    case Json::value_t::string:
      append_string(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::object:
      append_object(out, v);
      return;
    case Json::value_t::array:
      append_array(out, v);
      return;
    case Json::value_t::binary:
      if (pytext::is_big_int(v)) {
        out += pytext::big_int_text(v);
        return;
      }
      break;
    case Json::value_t::discarded:
      break;
  }
  throw std::invalid_argument("json_text: binary and discarded values have no JSON text");
}

// --- reading ----------------------------------------------------------------------------

class Reader {
 public:
  Reader(std::string_view text, int max_depth) : text_(text), max_depth_(max_depth) {}

  Json document() {
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    skip_space();
    Json value = read_value(0);
    skip_space();
    if (pos_ != text_.size()) fail("Extra data");
    return value;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw Json::parse_error::create(101, pos_, what, nullptr);
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }

  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      ++pos_;
    }
  }

  bool take_word(std::string_view word) {
    if (text_.substr(pos_).starts_with(word)) {
      pos_ += word.size();
      return true;
    }
    return false;
  }

  Json read_value(int depth) {
    switch (peek()) {
      case '{':
        return read_object(depth + 1);
      case '[':
        return read_array(depth + 1);
      case '"':
        return read_string();
      default:
        break;
    }
    if (take_word("null")) return nullptr;
    if (take_word("true")) return true;
    if (take_word("false")) return false;
    if (take_word("NaN")) return std::numeric_limits<double>::quiet_NaN();
    if (take_word("Infinity")) return std::numeric_limits<double>::infinity();
    if (take_word("-Infinity")) return -std::numeric_limits<double>::infinity();
    if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return read_number();
    fail("Expecting value");
  }

  void enter(int depth) const {
    if (depth > max_depth_) fail("Nested too deeply");
  }

  Json read_object(int depth) {
    enter(depth);
    ++pos_;
    Json object = Json::object();
    skip_space();
    if (peek() == '}') {
      ++pos_;
      return object;
    }
    while (true) {
      if (peek() != '"') fail("Expecting property name enclosed in double quotes");
      const Json name = read_string();
      skip_space();
      if (peek() != ':') fail("Expecting ':' delimiter");
      ++pos_;
      skip_space();
      // A name given twice keeps its first place and takes the last value.
      object[name.get_ref<const std::string&>()] = read_value(depth);
      skip_space();
      if (peek() == '}') {
        ++pos_;
        return object;
      }
      if (peek() != ',') fail("Expecting ',' delimiter");
      ++pos_;
      skip_space();
    }
  }

  Json read_array(int depth) {
    enter(depth);
    ++pos_;
    Json array = Json::array();
    skip_space();
    if (peek() == ']') {
      ++pos_;
      return array;
    }
    while (true) {
      array.push_back(read_value(depth));
      skip_space();
      if (peek() == ']') {
        ++pos_;
        return array;
      }
      if (peek() != ',') fail("Expecting ',' delimiter");
      ++pos_;
      skip_space();
    }
  }

  int read_hex4() {
    if (pos_ + 4 > text_.size()) fail("Invalid \\uXXXX escape");
    const auto bytes = pytext::unhex(text_.substr(pos_, 4));
    if (!bytes) fail("Invalid \\uXXXX escape");
    pos_ += 4;
    return (static_cast<unsigned char>((*bytes)[0]) << 8) | static_cast<unsigned char>((*bytes)[1]);
  }

  char32_t read_u_escape() {
    const int unit = read_hex4();
    if (unit >= 0xD800 && unit <= 0xDBFF && text_.substr(pos_).starts_with("\\u")) {
      const std::size_t before = pos_;
      pos_ += 2;
      const int low = read_hex4();
      if (low >= 0xDC00 && low <= 0xDFFF) {
        return 0x10000 +
               ((static_cast<char32_t>(unit - 0xD800) << 10) | static_cast<char32_t>(low - 0xDC00));
      }
      pos_ = before;
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) return 0xFFFD;
    return static_cast<char32_t>(unit);
  }

  void read_escape(std::string& out) {
    ++pos_;
    if (at_end()) fail("Unterminated string starting at");
    const char c = text_[pos_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return;
      case 'b':
        out += '\b';
        return;
      case 'f':
        out += '\f';
        return;
      case 'n':
        out += '\n';
        return;
      case 'r':
        out += '\r';
        return;
      case 't':
        out += '\t';
        return;
      case 'u':
        pytext::append_utf8(out, read_u_escape());
        return;
      default:
        --pos_;
        fail("Invalid \\escape");
    }
  }

  Json read_string() {
    ++pos_;
    std::string out;
    while (true) {
      if (at_end()) fail("Unterminated string starting at");
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c == '\\') {
        read_escape(out);
      } else if (c < 0x20) {
        fail("Invalid control character at");
      } else {
        const pytext::Char ch = pytext::char_at(text_, pos_);
        if (ch.valid) {
          out.append(text_.substr(pos_, ch.size));
        } else {
          pytext::append_utf8(out, 0xFFFD);
        }
        pos_ += ch.size;
      }
    }
  }

  std::size_t digits_from(std::size_t at) const {
    while (at < text_.size() && text_[at] >= '0' && text_[at] <= '9') ++at;
    return at;
  }

  Json read_number() {
    const std::size_t start = pos_;
    std::size_t at = pos_ + (peek() == '-' ? 1 : 0);
    if (at >= text_.size() || text_[at] < '0' || text_[at] > '9') fail("Expecting value");
    // "0" stands alone; "01" is 0 followed by extra data.
    at = text_[at] == '0' ? at + 1 : digits_from(at);
    bool is_float = false;
    if (at + 1 < text_.size() && text_[at] == '.' && text_[at + 1] >= '0' && text_[at + 1] <= '9') {
      at = digits_from(at + 1);
      is_float = true;
    }
    if (at < text_.size() && (text_[at] == 'e' || text_[at] == 'E')) {
      std::size_t exp = at + 1;
      if (exp < text_.size() && (text_[exp] == '+' || text_[exp] == '-')) ++exp;
      if (exp < text_.size() && text_[exp] >= '0' && text_[exp] <= '9') {
        at = digits_from(exp);
        is_float = true;
      }
    }
    pos_ = at;
    const std::string_view literal = text_.substr(start, at - start);
    return is_float ? float_value(literal) : integer_value(literal);
  }

  Json integer_value(std::string_view literal) const {
    const char* first = literal.data();
    const char* last = literal.data() + literal.size();
    std::int64_t signed_value = 0;
    if (const auto [end, ec] = std::from_chars(first, last, signed_value);
        ec == std::errc() && end == last) {
      return signed_value;
    }
    std::uint64_t unsigned_value = 0;
    if (const auto [end, ec] = std::from_chars(first, last, unsigned_value);
        ec == std::errc() && end == last) {
      return unsigned_value;
    }
    // Beyond 64 bits; the literal has no leading zeros and is not "-0". The
    // service's reader takes no more digits than its int() does.
    if (literal.size() - (literal.front() == '-' ? 1 : 0) > 4300) fail("Integer too long");
    return pytext::big_int(std::string(literal));
  }

  static Json float_value(std::string_view literal) {
    double value = 0;
    const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    if (ec == std::errc()) return value;
    // Out of range: infinite or zero, as the service's reader makes it.
    const std::string copy(literal);
    return std::strtod(copy.c_str(), nullptr);
  }

  std::string_view text_;
  int max_depth_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string json_text(const nlohmann::ordered_json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

nlohmann::ordered_json json_loads(std::string_view text, int max_depth) {
  return Reader(text, max_depth).document();
}

}  // namespace quillon
