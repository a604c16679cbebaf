/*
 * Compares the text that quillon::json_text makes of a JSON value with an expected text, byte for
 * byte. One table pairs well-formed values with their texts and a second feeds in broken UTF-8; a
 * further test parses the text back, and the last one expects an exception. The values are
 * ordered_json, so the order of members counts as part of the result.
 */
#include "common_lib/text/json_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

struct Case {
  const char* name;
  Json value;
  std::string expected;
};

// Expected texts are what the local service's own writer produces for the
// same values.
TEST(JsonText, WritesValuesAsTheServiceDoes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"members keep insertion order, nested",
       Json{{"b", 1},
            {"a", Json::array({true, false, nullptr, "x"})},
            {"c", Json::object()},
            {"d", Json::array()}},
       R"({"b": 1, "a": [true, false, null, "x"], "c": {}, "d": []})"},
      {"nested object in array", Json::array({Json{{"k", Json{{"z", -3}}}}}),
       R"([{"k": {"z": -3}}])"},
      {"BMP characters", Json("\xc3\xa9\xe2\x82\xac"), R"("\u00e9\u20ac")"},
      {"astral character as surrogate pair", Json("\xf0\x9f\x98\x80"), R"("\ud83d\ude00")"},
      {"non-ASCII member name", Json{{"\xc3\xa9", 1}}, R"({"\u00e9": 1})"},
      {"control characters and quotes", Json(std::string("a\nb\"c\\d\te\x01\x7f\x1f/\r\b\f")),
       R"("a\nb\"c\\d\te\u0001\u007f\u001f/\r\b\f")"},
      {"NUL inside text", Json(std::string("a\0b", 3)), R"("a\u0000b")"},
      {"integers",
       Json::array({0, -5, std::numeric_limits<std::int64_t>::min(),
                    std::numeric_limits<std::uint64_t>::max()}),
       "[0, -5, -9223372036854775808, 18446744073709551615]"},
      {"integral float keeps .0", Json(1.0), "1.0"},
      {"short fraction", Json(0.1), "0.1"},
      {"third", Json(1.0 / 3), "0.3333333333333333"},
      {"negative zero", Json(-0.0), "-0.0"},
      {"largest plain float", Json(1e15), "1000000000000000.0"},
      {"2^53 stays plain", Json(9007199254740992.0), "9007199254740992.0"},
      {"exponent from 1e16", Json(1e16), "1e+16"},
      {"long mantissa with exponent", Json(123456789012345678.0), "1.2345678901234568e+17"},
      {"three-digit exponent", Json(1.5e300), "1.5e+300"},
      {"smallest plain fraction", Json(0.0001), "0.0001"},
      {"small exponent has two digits", Json(1e-5), "1e-05"},
      {"fraction with exponent", Json(2.5e-7), "2.5e-07"},
      {"denormal", Json(5e-324), "5e-324"},
      {"not a number and infinities", Json::array({nan, inf, -inf}), "[NaN, Infinity, -Infinity]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quillon::json_text(c.value), c.expected) << c.name;
  }
}

TEST(JsonText, InvalidUtf8BecomesReplacementCharacter) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},                      // cut sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong "/"
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // encoded surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"\x80"
       "\xc3\xa9",
       R"("\ufffd\u00e9")"},  // stray continuation, then valid
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(quillon::json_text(Json(input)), expected);
  }
}

TEST(JsonText, ReadsBackToTheSameValue) {
  // 12.75 is exact in binary, and comparing ordered_json objects also compares the order of their
  // members.
  const Json value = {{"job", 7},
                      {"files", Json::array({"r\xc3\xa9sum\xc3\xa9.pdf", "\xf0\x9f\x93\x81"})},
                      {"size", 12.75},
                      {"meta", {{"ok", true}, {"note", nullptr}}}};
  EXPECT_EQ(Json::parse(quillon::json_text(value)), value);
}

TEST(JsonText, BinaryValueIsRefused) {
  // JSON has no notation for raw bytes, so the writer has to throw rather than pick a form of its
  // own.
  EXPECT_THROW(quillon::json_text(Json::binary({1, 2, 3})), std::invalid_argument);
}

}  // namespace
