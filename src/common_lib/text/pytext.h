// Texts as the language of the client's peers writes and reads them: its
// UTF-8 reading, white space, repr() quoting, str() of decoded JSON values
// (integers of any size included), float text, int() parsing and hex. The
// local service and the operators' scripts know these forms, so every unit
// that shows or reads such a text goes through here instead of keeping its
// own variant.
//
// The Unicode facts (white space, printable characters, decimal digits, line
// breaks, lower case) are generated from Python's unicodedata into
// pytext_unicode_data.cpp; unicode_version() names the Unicode version.
//
// Texts are UTF-8 byte strings. Where a byte does not belong to a valid UTF-8
// sequence it stands for itself, the way Python's "surrogateescape" error
// handler keeps it: it is never white space, never printable, and repr()
// shows it as \udcXX.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::pytext {

// The Unicode version of the tables, e.g. "14.0.0".
std::string_view unicode_version();

// --- UTF-8 -------------------------------------------------------------------------

// One character of a text. For a valid sequence, code is its code point and
// size its length in bytes; otherwise valid is false, code is the byte and
// size 1.
struct Char {
  char32_t code = 0;
  std::size_t size = 1;
  bool valid = true;
};

// The character that starts at byte `at` (at < text.size()). Strict UTF-8: no
// overlong forms, no encoded surrogates, nothing beyond U+10FFFF.
Char char_at(std::string_view text, std::size_t at);

// True when the whole text is strict UTF-8.
bool is_utf8(std::string_view text);

// Number of characters (a stray byte counts as one).
std::size_t char_count(std::string_view text);

void append_utf8(std::string& out, char32_t code);

// --- Unicode facts --------------------------------------------------------------------

bool isspace(char32_t code);        // str.isspace
bool isprintable(char32_t code);    // str.isprintable
bool is_line_break(char32_t code);  // a boundary of str.splitlines
// unicodedata.decimal: the digit's value, or -1 when the character is none.
int decimal(char32_t code);

// str.lower; stray bytes are kept as they are.
std::string lower(std::string_view text);

// --- white space -----------------------------------------------------------------------

// str.strip(), str.lstrip(), str.rstrip() without an argument.
std::string_view strip(std::string_view text);
std::string_view lstrip(std::string_view text);
std::string_view rstrip(std::string_view text);

// Number of white-space characters at the start of text.
std::size_t leading_space_count(std::string_view text);

// str.splitlines(): the lines without their line breaks ("\r\n" is one
// break); no empty last line for a text that ends with a break.
std::vector<std::string_view> splitlines(std::string_view text);

// --- quoting -----------------------------------------------------------------------------

// repr() of a text: single quotes unless the text holds a single quote and
// no double quote; the chosen quote and the backslash escaped; \t \n \r;
// other characters that are not printable as \xHH, \uHHHH or \UHHHHHHHH.
std::string repr(std::string_view text);

// The text between single quotes whatever it holds, otherwise escaped as
// repr() escapes it; a single quote inside stays as it is.
std::string single_quoted(std::string_view text);

// --- numbers ---------------------------------------------------------------------------

// repr() and str() of a float: the shortest text that reads back to the same
// value, "100.0", "1e+16", "1e-05", "inf", "-inf", "nan".
std::string float_repr(double value);

// int(text) in base 10: white space around an optional sign and decimal
// digits of any script, single underscores between digits. Gives the value
// as canonical decimal text ("-12", "0"), or nothing when int() refuses the
// text (more than 4300 digits included).
std::optional<std::string> int_text(std::string_view text);

// The same value when it fits in 64 bits; nothing when int() refuses the text
// or the value does not fit.
std::optional<std::int64_t> to_int64(std::string_view text);

// --- hex ----------------------------------------------------------------------------------

// One hexadecimal digit of value (0 to 15).
char hex_digit(unsigned value, bool upper = false);

// bytes.hex(): two lower-case digits per byte.
std::string hex(std::string_view bytes);
// The same appended to out, with no copy of its own (for secrets).
void append_hex(std::string& out, std::string_view bytes);

// The bytes of a text of hexadecimal digit pairs (either case); nothing for
// an odd length or any other character.
std::optional<std::string> unhex(std::string_view text);

// --- decoded JSON values -------------------------------------------------------------------

using Json = nlohmann::ordered_json;

// Integers beyond 64 bits keep their exact digits. They are held as a binary
// value of this subtype whose bytes are the canonical decimal text.
inline constexpr std::uint8_t BIG_INT_SUBTYPE = 0x51;

Json big_int(std::string canonical_digits);
bool is_big_int(const Json& value);
// The digits of a big integer; precondition is_big_int(value).
std::string big_int_text(const Json& value);

// str() of a decoded value: text as it is, "True", "False", "None", integers
// in decimal, floats as float_repr, lists and maps with their elements in
// repr() form: ['a', 1], {'k': None}.
std::string str(const Json& value);

// repr() of a decoded value (texts quoted, everything else as str()).
std::string repr_value(const Json& value);

// bool(): false for null, false, zero, and empty text, list or map.
bool truth(const Json& value);

}  // namespace quillon::pytext
