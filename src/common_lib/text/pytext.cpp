/*
 * Walks UTF-8 byte strings one character at a time and builds Python-style text operations on that
 * walk: stripping, line splitting, lower-casing, quoting, number parsing and the str() and repr()
 * of JSON values. char_at is the single decoder: its callers test valid before they treat code as
 * a code point, and advance by size, which is at least 1, so a scan over bad bytes still ends.
 * Character classes come from sorted constant tables by binary search. str and repr_value call
 * each other to descend into lists and maps. Nothing is kept between calls.
 */
#include "common_lib/text/pytext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "common_lib/text/pytext_unicode_data.h"

namespace quillon::pytext {
namespace {

// The ranges must be sorted and must not overlap. upper_bound finds the first range that starts
// after code, so only the range before it can hold code. With ranges 9-13 and 32-32, code 20 lands
// on the second; the one before ends at 13, so the answer is false.
bool in_ranges(const data::CodeRange* ranges, std::size_t size, char32_t code) {
  const data::CodeRange* end = ranges + size;
  const auto* it = std::upper_bound(
      ranges, end, code, [](char32_t c, const data::CodeRange& r) { return c < r.first; });
  return it != ranges && code <= (it - 1)->last;
}

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Range of the second byte of a multi-byte sequence: it rules out overlong
// forms, surrogates and values past U+10FFFF.
std::pair<unsigned char, unsigned char> second_byte_range(unsigned char lead) {
  switch (lead) {
    // E0 80 would spell a value below 0x800, which fits in two bytes; ED A0 would start the
    // surrogates at U+D800; F0 80 would spell a value below 0x10000; F4 90 would be 0x110000.
    case 0xE0:
      return {0xA0, 0xBF};
    case 0xED:
      return {0x80, 0x9F};
    case 0xF0:
      return {0x90, 0xBF};
    case 0xF4:
      return {0x80, 0x8F};
    default:
      return {0x80, 0xBF};
  }
}

// Gives 0 for a byte that cannot start a multi-byte sequence: ASCII, continuation bytes, C0 and C1
// (overlong forms only) and F5 upwards.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool char_isspace(const Char& c) {
  return c.valid && isspace(c.code);
}

// Byte offset where the trailing white space of text begins.
std::size_t rstrip_end(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Char c = char_at(text, at);
    at += c.size;
    // The scan runs forward because characters differ in width, and end moves only past characters
    // that are not white space. For "a b " it becomes 1, then 3, and the last space leaves it
    // there. A text of white space alone gives 0.
    if (!char_isspace(c)) end = at;
  }
  return end;
}

// Gives text.size() when everything is white space, which substr still accepts and turns into an
// empty view.
std::size_t lstrip_begin(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const Char c = char_at(text, at);
    if (!char_isspace(c)) break;
    at += c.size;
  }
  return at;
}

// Writes exactly `digits` digits, highest first, so the caller must choose a width that holds
// code; higher bits would be dropped. Code 0xE9 with 2 digits shifts by 4, then by 0, and gives
// \xe9.
void append_hex_escape(std::string& out, char prefix, char32_t code, int digits) {
  out += '\\';
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += hex_digit(static_cast<unsigned>(code >> shift) & 0xF);
  }
}

// The body of a repr() between its quotes; quote is the character that
// needs a backslash (0: none does).
void append_escaped(std::string& out, std::string_view text, char quote) {
  for (std::size_t at = 0; at < text.size();) {
    const Char c = char_at(text, at);
    if (!c.valid) {
      // A stray byte is the lone surrogate that surrogateescape makes of it.
      append_hex_escape(out, 'u', 0xDC00 + c.code, 4);
    } else if ((quote != 0 && c.code == static_cast<char32_t>(quote)) || c.code == '\\') {
      out += '\\';
      out += static_cast<char>(c.code);
    } else if (c.code == '\t') {
      out += "\\t";
    } else if (c.code == '\n') {
      out += "\\n";
    } else if (c.code == '\r') {
      out += "\\r";
    } else if (c.code < 0x20 || c.code == 0x7F) {
      append_hex_escape(out, 'x', c.code, 2);
    } else if (c.code < 0x80 || isprintable(c.code)) {
      // Control codes and 0x7F were caught above, so the ASCII left here is printable and needs no
      // table lookup. The character's bytes are copied unchanged.
      out.append(text.substr(at, c.size));
    } else if (c.code <= 0xFF) {
      append_hex_escape(out, 'x', c.code, 2);
    } else if (c.code <= 0xFFFF) {
      append_hex_escape(out, 'u', c.code, 4);
    } else {
      append_hex_escape(out, 'U', c.code, 8);
    }
    at += c.size;
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Its lower-case form depends on the neighbouring characters, so lower() handles it apart from the
// table.
constexpr char32_t kCapitalSigma = 0x3A3;

// A stray byte is in no class. Without the valid test, byte 0xE9 would be looked up as if it were
// U+00E9.
bool case_ignorable(const Char& c) {
  return c.valid && in_ranges(data::CASE_IGNORABLE, data::CASE_IGNORABLE_SIZE, c.code);
}

// The table leaves out cased characters that are also case-ignorable, so is_final_sigma asks
// case_ignorable first.
bool cased(const Char& c) {
  return c.valid && in_ranges(data::CASED, data::CASED_SIZE, c.code);
}

// The start of the character that ends before byte `end`.
std::size_t previous_char(std::string_view text, std::size_t end) {
  // Tries the longer sequences first and accepts only one that ends exactly at end; what remains
  // is a single byte, ASCII or stray. In "aé" with end 3, two bytes back is a valid character of
  // size 2, so the result is 1. end must be above 0.
  for (std::size_t back = 2; back <= 4 && back <= end; ++back) {
    const Char c = char_at(text, end - back);
    if (c.valid && c.size == back) return end - back;
  }
  return end - 1;
}

// The capital sigma at byte `at` ends a word: a cased character comes before
// it and none after it, case-ignorable characters skipped both ways.
bool is_final_sigma(std::string_view text, std::size_t at) {
  std::size_t before = at;
  bool found_cased = false;
  while (before > 0) {
    before = previous_char(text, before);
    const Char c = char_at(text, before);
    if (case_ignorable(c)) continue;
    // The nearest character that is not ignorable decides alone. If the start of the text is
    // reached first, found_cased stays false and the sigma is not final.
    found_cased = cased(c);
    break;
  }
  if (!found_cased) return false;
  for (std::size_t after = at + char_at(text, at).size; after < text.size();) {
    const Char c = char_at(text, after);
    if (!case_ignorable(c)) return !cased(c);
    after += c.size;
  }
  return true;
}

// int() keeps ASCII as it is and reads only " \t\n\v\f\r" there as white
// space; beyond ASCII every white-space character counts.
bool int_space(const Char& c) {
  if (!c.valid) return false;
  if (c.code < 0x7F) {
    return c.code == ' ' || (c.code >= '\t' && c.code <= '\r');
  }
  return isspace(c.code);
}

std::string_view int_strip(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && int_space(char_at(text, begin))) {
    begin += char_at(text, begin).size;
  }
  // Same forward scan as rstrip_end, but with int_space. "  7 " gives begin 2 and end 3; white
  // space alone gives an empty view, which int_text then refuses.
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    const Char c = char_at(text, at);
    at += c.size;
    if (!int_space(c)) end = at;
  }
  return text.substr(begin, end - begin);
}

// The limit Python puts on the digits of an int() text.
constexpr std::size_t kMaxIntDigits = 4300;

}  // namespace

std::string_view unicode_version() {
  return data::UNICODE_VERSION;
}

// --- UTF-8 ---------------------------------------------------------------------------------

Char char_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1, true};
  // Result for every failure below. Only the lead byte is consumed, so decoding resumes at the
  // very next byte: E2 82 41 yields two stray bytes and then "A".
  const Char stray{lead, 1, false};
  const std::size_t length = sequence_length(lead);
  // Must come before the second byte is read, since a sequence cut off by the end of the text
  // would read past it.
  if (length == 0 || at + length > text.size()) return stray;
  const auto second = static_cast<unsigned char>(text[at + 1]);
  const auto [low, high] = second_byte_range(lead);
  if (second < low || second > high) return stray;
  // The mask keeps the payload bits of the lead byte. For C3 A9 the length is 2, the mask 0x1F and
  // the start value 3; the loop then makes (3 << 6) | 0x29 = 0xE9.
  char32_t code = lead & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(text[at + k]);
    if (!is_continuation(byte)) return stray;
    code = (code << 6) | (byte & 0x3F);
  }
  return {code, length, true};
}

bool is_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Char c = char_at(text, at);
    if (!c.valid) return false;
    at += c.size;
  }
  return true;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += char_at(text, at).size) ++count;
  return count;
}

// Does no checking: code must be a Unicode scalar value, or the bytes written are ones char_at
// rejects. U+03C3 takes the two-byte branch: 0xC0 | 0xF and 0x80 | 3 give CF 83.
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// --- Unicode facts ------------------------------------------------------------------------

bool isspace(char32_t code) {
  return in_ranges(data::SPACE, data::SPACE_SIZE, code);
}

bool isprintable(char32_t code) {
  return in_ranges(data::PRINTABLE, data::PRINTABLE_SIZE, code);
}

bool is_line_break(char32_t code) {
  return in_ranges(data::LINE_BREAK, data::LINE_BREAK_SIZE, code);
}

// Same search as in_ranges, over runs of consecutive digits. In a run that starts at U+0660 with
// value 0, U+0663 gives 0 + 3 = 3.
int decimal(char32_t code) {
  const data::DecimalRun* end = data::DECIMAL + data::DECIMAL_SIZE;
  const auto* it = std::upper_bound(
      data::DECIMAL, end, code, [](char32_t c, const data::DecimalRun& r) { return c < r.first; });
  if (it == data::DECIMAL || code > (it - 1)->last) return -1;
  return (it - 1)->first_value + static_cast<int>(code - (it - 1)->first);
}

std::string lower(std::string_view text) {
  const data::LowerEntry* table_end = data::LOWER + data::LOWER_SIZE;
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Char c = char_at(text, at);
    if (c.valid && c.code == kCapitalSigma) {
      // The context is read from the original text, not from out, so neighbours are judged before
      // they are lower-cased. The sigma that ends a word becomes U+03C2, any other U+03C3.
      append_utf8(out, is_final_sigma(text, at) ? 0x3C2 : 0x3C3);
      at += c.size;
      continue;
    }
    // The table must be sorted by code. A stray byte goes straight to table_end, so it is copied
    // below and never taken for a code point.
    const auto* it =
        c.valid ? std::lower_bound(data::LOWER, table_end, c.code,
                                   [](const data::LowerEntry& e, char32_t v) { return e.code < v; })
                : table_end;
    if (it != table_end && it->code == c.code) {
      // One character may become several, so out can outgrow the size reserved for it.
      for (const char32_t part : it->lower) {
        if (part != 0) append_utf8(out, part);
      }
    } else {
      out.append(text.substr(at, c.size));
    }
    at += c.size;
  }
  return out;
}

// --- white space ---------------------------------------------------------------------------

std::string_view strip(std::string_view text) {
  // This and the other functions here that return views point into the caller's text, which must
  // outlive the result.
  return rstrip(lstrip(text));
}

std::string_view lstrip(std::string_view text) {
  return text.substr(lstrip_begin(text));
}

std::string_view rstrip(std::string_view text) {
  return text.substr(0, rstrip_end(text));
}

std::size_t leading_space_count(std::string_view text) {
  std::size_t count = 0;
  // Counts characters, not bytes: the ideographic space U+3000 is three bytes but adds one. The
  // break skips the increment, so the first other character is not counted.
  for (std::size_t at = 0; at < text.size(); ++count) {
    const Char c = char_at(text, at);
    if (!char_isspace(c)) break;
    at += c.size;
  }
  return count;
}

std::vector<std::string_view> splitlines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Char c = char_at(text, at);
    if (!c.valid || !is_line_break(c.code)) {
      at += c.size;
      continue;
    }
    // at still stands on the break here, so the line excludes it. Two breaks in a row give an
    // empty line: "a\n\nb" becomes "a", "" and "b".
    lines.push_back(text.substr(start, at - start));
    at += c.size;
    if (c.code == '\r' && at < text.size() && text[at] == '\n') ++at;
    start = at;
  }
  // After a final break start equals text.size(), so no empty line is added; an empty text gives
  // no lines at all.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// --- quoting --------------------------------------------------------------------------------

std::string repr(std::string_view text) {
  // Searching bytes is enough, because an ASCII quote never occurs inside a multi-byte UTF-8
  // sequence.
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  const char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, quote);
  append_escaped(out, text, quote);
  out += quote;
  return out;
}

std::string single_quoted(std::string_view text) {
  std::string out = "'";
  append_escaped(out, text, 0);
  out += '\'';
  return out;
}

// --- numbers --------------------------------------------------------------------------------

std::string float_repr(double value) {
  // NaN and the infinities must leave here, since their text has no exponent for the code below to
  // take apart.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back to the same double. That
  // is at most 17 digits plus sign, point and exponent, so 64 bytes always suffice.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const bool negative = sci.front() == '-';
  const auto e_pos = sci.find('e');
  std::string digits;
  for (const char c : sci.substr(negative ? 1 : 0, e_pos - (negative ? 1 : 0))) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const auto exp_text = sci.substr(e_pos + 1);
  // from_chars does not accept a leading plus sign, so it is skipped; a minus sign is read as part
  // of the number.
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0),
                  exp_text.data() + exp_text.size(), exponent);
  // Plain notation while the decimal point falls within (-4, 16].
  const int decpt = exponent + 1;
  const int ndigits = static_cast<int>(digits.size());
  std::string out = negative ? "-" : "";
  // 0.0001 has decpt -3 and becomes "0." + "000" + "1"; 100 has decpt 3 with one digit and becomes
  // "1" + "00" + ".0". 1e-5 has decpt -4 and 1e16 has decpt 17, so both go on to exponent
  // notation.
  if (decpt > -4 && decpt <= 16) {
    if (decpt <= 0) {
      out += "0." + std::string(static_cast<std::size_t>(-decpt), '0') + digits;
    } else if (decpt >= ndigits) {
      out += digits + std::string(static_cast<std::size_t>(decpt - ndigits), '0') + ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(decpt)) + "." +
             digits.substr(static_cast<std::size_t>(decpt));
    }
    return out;
  }
  out += digits.substr(0, 1);
  if (ndigits > 1) out += "." + digits.substr(1);
  char exp_buf[16];
  // The exponent has a sign and at least two digits: e-05, e+16, e+300.
  std::snprintf(exp_buf, sizeof exp_buf, "e%c%02d", exponent < 0 ? '-' : '+',
                exponent < 0 ? -exponent : exponent);
  return out + exp_buf;
}

std::optional<std::string> int_text(std::string_view text) {
  std::string_view body = int_strip(text);
  bool negative = false;
  // Takes one sign at most; a second one reaches the loop, where decimal() refuses it.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  std::string digits;
  bool after_digit = false;  // an underscore is allowed only right after a digit
  for (std::size_t at = 0; at < body.size();) {
    const Char c = char_at(body, at);
    at += c.size;
    if (c.valid && c.code == '_') {
      // Refuses a leading or doubled underscore, as in "_1" and "1__0"; "1_000" passes and yields
      // "1000".
      if (!after_digit) return std::nullopt;
      after_digit = false;
      continue;
    }
    const int value = c.valid ? decimal(c.code) : -1;
    if (value < 0) return std::nullopt;
    digits += static_cast<char>('0' + value);
    after_digit = true;
  }
  // after_digit is false here if the text ended in an underscore. The limit counts leading zeros
  // too, because they are removed only afterwards.
  if (digits.empty() || !after_digit || digits.size() > kMaxIntDigits) return std::nullopt;
  const auto first = digits.find_first_not_of('0');
  // All zeros give "0" without a sign, so "-0" and "000" share one canonical form.
  if (first == std::string::npos) return "0";
  return (negative ? "-" : "") + digits.substr(first);
}

std::optional<std::int64_t> to_int64(std::string_view text) {
  // The canonical form holds only ASCII digits and an optional minus sign, which is what
  // from_chars reads. A value out of range, such as 9223372036854775808, sets ec and gives
  // nothing.
  const auto canonical = int_text(text);
  if (!canonical) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] =
      std::from_chars(canonical->data(), canonical->data() + canonical->size(), value);
  if (ec != std::errc() || end != canonical->data() + canonical->size()) return std::nullopt;
  return value;
}

// --- hex ---------------------------------------------------------------------------------------

char hex_digit(unsigned value, bool upper) {
  static constexpr char kLower[] = "0123456789abcdef";
  static constexpr char kUpper[] = "0123456789ABCDEF";
  return (upper ? kUpper : kLower)[value & 0xF];
}

std::string hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // The full length is reserved above, so out is not moved to a new buffer while it is filled.
  append_hex(out, bytes);
  return out;
}

void append_hex(std::string& out, std::string_view bytes) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += hex_digit(byte >> 4);
    out += hex_digit(byte & 0x0F);
  }
}

std::optional<std::string> unhex(std::string_view text) {
  // An even length is also what makes reading text[i + 1] below valid. An empty text passes and
  // gives empty bytes, not a refusal.
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_value(text[i]);
    const int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>((high << 4) | low);
  }
  return bytes;
}

// --- decoded JSON values ---------------------------------------------------------------------

Json big_int(std::string canonical_digits) {
  return Json::binary(std::vector<std::uint8_t>(canonical_digits.begin(), canonical_digits.end()),
                      BIG_INT_SUBTYPE);
}

bool is_big_int(const Json& value) {
  // is_binary must be tested first, because get_binary throws for a value of any other type.
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == BIG_INT_SUBTYPE;
}

std::string big_int_text(const Json& value) {
  const auto& bytes = value.get_binary();
  return std::string(bytes.begin(), bytes.end());
}

// Quotes only strings and leaves the rest to str(), which comes back here for each element. The
// recursion is therefore as deep as the value is nested.
std::string repr_value(const Json& value) {
  return value.is_string() ? repr(value.get_ref<const std::string&>()) : str(value);
}

std::string str(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      // A string at the top level is returned bare, while one inside a list or map is quoted: "a"
      // gives a, but ["a"] gives ['a'].
      return value.get<std::string>();
    case Json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case Json::value_t::null:
      return "None";
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return float_repr(value.get<double>());
    case Json::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ", ";
        out += repr_value(value[i]);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += repr(key) + ": " + repr_value(item);
      }
      return out + "}";
    }
    case Json::value_t::binary:
      if (is_big_int(value)) return big_int_text(value);
      break;
    case Json::value_t::discarded:
      break;
  }
  // Reached by null's neighbours without a text of their own: discarded values and binary values
  // that are not big integers.
  return "None";
}

bool truth(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      // NaN differs from 0.0 and so counts as true, as in Python; -0.0 equals 0.0 and is false.
      return value.get<double>() != 0.0;
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !value.empty();
    case Json::value_t::binary:
      return is_big_int(value);  // a big integer is never zero
    case Json::value_t::null:
    case Json::value_t::discarded:
      break;
  }
  return false;
}

}  // namespace quillon::pytext
