// JSON text as the local service and its tooling write and read it.
//
// Writing: members in their stored order, ", " between items and ": " after
// names, all on one line, ASCII only (everything else as \u escapes), numbers
// as the service's own reader prints them.
//
// Reading: the service's own reader's rules, so that what it may send is
// understood: NaN, Infinity and -Infinity are numbers, integers of any size
// keep their digits (pytext::big_int), a float too large for a double is
// infinite, a name given twice keeps its first place and its last value.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quillon {

// Writes value as one line of JSON text. Strings are read as UTF-8; a byte
// that does not belong to a valid UTF-8 sequence is written as \ufffd (the
// replacement character) rather than failing. Floats use the shortest text
// that reads back to the same value ("1.0", "1e+16", "NaN", "-Infinity");
// big integers their digits. Other binary values cannot be written and fail
// with std::invalid_argument.
std::string json_text(const nlohmann::ordered_json& value);

// Reads one JSON value, white space around it allowed (and one leading UTF-8
// byte order mark). Strings may hold any UTF-8; a byte that is not valid
// UTF-8 and a \u escape of a lone surrogate become U+FFFD. Arrays and objects
// nested deeper than max_depth are refused. Throws nlohmann::json::parse_error
// whose message gives the position, never the text.
nlohmann::ordered_json json_loads(std::string_view text, int max_depth = 512);

}  // namespace quillon
