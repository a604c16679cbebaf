// The JSON text the local service expects for structured values: members in
// their stored order, ", " between items and ": " after names, all on one
// line, ASCII only (everything else as \u escapes), numbers as the service's
// own reader prints them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace quillon {

// Writes value as one line of JSON text. Strings are read as UTF-8; a byte
// that does not belong to a valid UTF-8 sequence is written as \ufffd (the
// replacement character) rather than failing. Floats use the shortest text
// that reads back to the same value ("1.0", "1e+16", "NaN", "-Infinity").
// Binary values cannot be written and fail with std::invalid_argument.
std::string json_text(const nlohmann::ordered_json& value);

}  // namespace quillon
