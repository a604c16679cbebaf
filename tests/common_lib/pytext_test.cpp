#include "common_lib/text/pytext.h"

#include <gtest/gtest.h>

#include <limits>

#include "common_lib/text/json_text.h"

namespace quillon::pytext {
namespace {

// Pins where fixed notation gives way to an exponent: 1e15 is still written out with ".0", 1e16 is
// not; 0.0001 stays fixed, 0.00001 becomes 1e-05 with a two-digit exponent.
TEST(PyText, FloatTextAsStrWritesIt) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-0.0, "-0.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.5e300, "1.5e+300"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_repr(c.value), c.text) << c.text;
}

// The result is normalised decimal text, not a number: " +0080\n" loses its white space, plus sign
// and leading zeros and gives "80". One underscore between digits is dropped; a doubled, leading
// or trailing one refuses the text.
TEST(PyText, IntOfTextAsIntReadsIt) {
  const struct {
    const char* text;
    std::optional<std::string> value;
  } cases[] = {
      {"5001", "5001"},
      {"5_001", "5001"},
      {" +0080\n", "80"},
      {"-0", "0"},
      {"\xE3\x80\x80"
       "12\xC2\xA0",
       "12"},                              // ideographic and no-break space
      {"\xEF\xBC\x95\xEF\xBC\x90", "50"},  // full-width digits
      {"5__001", std::nullopt},
      {"7\x1c", std::nullopt},  // int() reads only ASCII's own white space as such
      {"_5", std::nullopt},
      {"5_", std::nullopt},
      {"- 5", std::nullopt},
      {"5.0", std::nullopt},
      {"0x10", std::nullopt},
      {"", std::nullopt},
      {"\xFF"
       "5",
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(int_text(c.text), c.value) << c.text;
  // The largest 64-bit value passes; one more gives nullopt instead of wrapping round.
  EXPECT_EQ(to_int64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(to_int64("9223372036854775808"), std::nullopt);
  // Python's default limit for turning text into an int is 4300 digits, so one digit more is
  // refused.
  EXPECT_EQ(int_text(std::string(4300, '7')), std::string(4300, '7'));
  EXPECT_EQ(int_text(std::string(4301, '7')), std::nullopt);
}

TEST(PyText, StripKnowsUnicodeWhiteSpace) {
  EXPECT_EQ(strip("\xE3\x80\x80"), "");
  // U+001C counts as white space here, although int_text refuses "7\x1c" above.
  EXPECT_EQ(strip("\x1c a\xC2\x85"), "a");
  // The literal is split because a hex escape swallows the hex digits that follow it, and "a" is
  // one.
  EXPECT_EQ(strip("\xE2\x80\x8B"
                  "a"),
            "\xE2\x80\x8B"
            "a");  // zero width space is not white space
  // A byte that is not valid UTF-8 is kept, and the space after it still goes.
  EXPECT_EQ(strip("\xFF "), "\xFF");
  // The count is in characters, not bytes: the ideographic space takes three bytes, yet with the
  // plain space the answer is 2.
  EXPECT_EQ(leading_space_count("\xE3\x80\x80 x"), 2u);
}

TEST(PyText, ReprQuotesAsTheLanguageDoes) {
  const struct {
    const char* text;
    const char* quoted;
  } cases[] = {
      {"x", "'x'"},
      {"it's", "\"it's\""},
      {"it's \"x\"", "'it\\'s \"x\"'"},
      {"a\\b\n\t\r\x01\x7f", "'a\\\\b\\n\\t\\r\\x01\\x7f'"},
      {"\xC3\xBC", "'\xC3\xBC'"},
      {"\xC2\xA0\xE3\x80\x80", "'\\xa0\\u3000'"},
      {"\xF3\xA0\x80\x81", "'\\U000e0001'"},
      {"\xFF", "'\\udcff'"},
  };
  for (const auto& c : cases) EXPECT_EQ(repr(c.text), c.quoted) << c.text;
  // Unlike repr, this puts quotes round the text without escaping the one inside.
  EXPECT_EQ(single_quoted("it's"), "'it's'");
}

TEST(PyText, StrOfDecodedJsonValues) {
  const struct {
    const char* json;
    const char* text;
  } cases[] = {
      {"100.0", "100.0"},
      {"1e15", "1000000000000000.0"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"-123456789012345678901234567890", "-123456789012345678901234567890"},
      {"18446744073709551615", "18446744073709551615"},
      {"1e400", "inf"},
      {"-Infinity", "-inf"},
      {"NaN", "nan"},
      {"true", "True"},
      {"null", "None"},
      {"\"x\"", "x"},
      {"[\"a\", 1, null, 2.5, {\"k\": \"it's\"}]", "['a', 1, None, 2.5, {'k': \"it's\"}]"},
      {"{\"a\": 1, \"b\": 2, \"a\": 3}", "{'a': 3, 'b': 2}"},
  };
  // Strings are bare at the top level but quoted inside a list or object. A repeated key keeps its
  // first place and takes its last value, so a, b, a gives {'a': 3, 'b': 2}.
  for (const auto& c : cases) EXPECT_EQ(str(json_loads(c.json)), c.text) << c.json;
}

TEST(PyText, TruthOfDecodedJsonValues) {
  for (const char* falsy : {"0", "0.0", "\"\"", "[]", "{}", "null", "false"}) {
    EXPECT_FALSE(truth(json_loads(falsy))) << falsy;
  }
  // A string is judged by being empty, not by its content, so "0" is true; NaN is true because it
  // is not zero.
  for (const char* truthy : {"1", "-0.5", "\"0\"", "[0]", "{\"a\": 0}", "true", "NaN",
                             "123456789012345678901234567890"}) {
    EXPECT_TRUE(truth(json_loads(truthy))) << truthy;
  }
}

TEST(PyText, HexBothWays) {
  // The explicit length is needed: the text starts with a zero byte, at which a plain C string
  // would end.
  EXPECT_EQ(hex(std::string("\x00\x9f\xff", 3)), "009fff");
  EXPECT_EQ(unhex("009FfF"), std::string("\x00\x9f\xff", 3));
  EXPECT_EQ(unhex("abc"), std::nullopt);
  EXPECT_EQ(unhex("zz"), std::nullopt);
}

TEST(PyText, LowerAndSplitLines) {
  EXPECT_EQ(lower("Worker_COUNT \xC3\x84"), "worker_count \xC3\xA4");
  EXPECT_EQ(lower("\xC4\xB0"), "i\xCC\x87");  // dotted capital I becomes two characters
  // A capital sigma that ends a word becomes the final sigma.
  EXPECT_EQ(lower("A\xCE\xA3\xCE\xA3 \xCE\xA3"), "a\xCF\x83\xCF\x82 \xCF\x83");
  // CR LF is one break, the vertical tab and U+2028 are breaks too, and the final newline opens no
  // fifth line.
  const auto lines = splitlines(
      "a\r\nb\x0b"
      "c\xE2\x80\xA8"
      "d\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "d");
}

TEST(JsonLoads, RefusesWhatTheServicesReaderRefuses) {
  for (const char* bad : {"", "01", "1.", "[1,]", "{\"a\" 1}", "\"\x01\"", "'x'", "[1] x", "nan",
                          "\"\\x\"", "{1: 2}"}) {
    EXPECT_THROW(json_loads(bad), nlohmann::json::parse_error) << bad;
  }
  // The brackets balance, so it is the depth of 600 that is refused, not the syntax.
  EXPECT_THROW(json_loads(std::string(600, '[') + std::string(600, ']')),
               nlohmann::json::parse_error);
  EXPECT_EQ(json_loads("\xEF\xBB\xBF {}"), nlohmann::ordered_json::object());
  // The two halves of a surrogate pair join into one four-byte character; the lone half after them
  // becomes U+FFFD.
  EXPECT_EQ(json_loads("\"\\ud83d\\ude00\\ud800\""), "\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

TEST(JsonLoads, BigIntegersKeepTheirDigitsWhenWrittenAgain) {
  const auto value = json_loads("{\"n\": 123456789012345678901234567890, \"f\": 1e400}");
  EXPECT_EQ(json_text(value), "{\"n\": 123456789012345678901234567890, \"f\": Infinity}");
}

}  // namespace
}  // namespace quillon::pytext
