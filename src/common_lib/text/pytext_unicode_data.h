// The Unicode facts behind the Python-convention text unit, generated into
// pytext_unicode_data.cpp by scripts/gen_unicode_tables.py. Only pytext.cpp
// reads them.
#pragma once

#include <cstddef>

namespace quillon::pytext::data {

struct CodeRange {
  char32_t first;
  char32_t last;
};

struct DecimalRun {
  char32_t first;
  char32_t last;
  int first_value;
};

// A code point and what str.lower makes of it (one to three code points,
// unused places 0).
struct LowerEntry {
  char32_t code;
  char32_t lower[3];
};

extern const char UNICODE_VERSION[];
extern const CodeRange SPACE[];
extern const std::size_t SPACE_SIZE;
extern const CodeRange PRINTABLE[];
extern const std::size_t PRINTABLE_SIZE;
extern const CodeRange LINE_BREAK[];
extern const std::size_t LINE_BREAK_SIZE;
extern const CodeRange CASE_IGNORABLE[];
extern const std::size_t CASE_IGNORABLE_SIZE;
extern const CodeRange CASED[];  // cased characters that are not case-ignorable
extern const std::size_t CASED_SIZE;
extern const DecimalRun DECIMAL[];
extern const std::size_t DECIMAL_SIZE;
extern const LowerEntry LOWER[];
extern const std::size_t LOWER_SIZE;

}  // namespace quillon::pytext::data
