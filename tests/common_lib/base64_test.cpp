// The client's Base64: lenient standard decoding, standard and URL-safe
// encoding.
#include "common_lib/text/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quillon::base64 {
namespace {

std::string random_bytes(std::size_t size) {
  std::mt19937 gen(6);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

TEST(Base64, LenientDecoding) {
  struct Case {
    std::string text;
    std::string bytes;
  };
  const std::vector<Case> ok = {
      {"", ""},           {"YQ==", "a"},        {"YWI=", "ab"},       {"YWJj", "abc"},
      {"Y Q\n=\t=", "a"}, {"YQ==YWJj", "a"},    {"=YQ==", "a"},       {"Y=Q==", "a"},
      {"YQ*==", "a"},     {"YWJjZA==", "abcd"}, {"+/8=", "\xfb\xff"}, {"YR==", "a"},
      {"YWJ=", "ab"},     {"YWI===", "ab"},     {"!!!", ""},
  };
  for (const Case& c : ok) EXPECT_EQ(b64decode(c.text), c.bytes) << c.text;
  for (const std::string text : {"Y", "YQ", "YQ=", "YWJ", "YWJjZ", "YWJjZA=", "YWJjZ==="}) {
    EXPECT_THROW(b64decode(text), Base64Error) << text;
  }
}

TEST(Base64, StandardEncoding) {
  EXPECT_EQ(b64encode(""), "");
  EXPECT_EQ(b64encode("a"), "YQ==");
  EXPECT_EQ(b64encode("ab"), "YWI=");
  EXPECT_EQ(b64encode("\xfb\xff\xbf"), "+/+/");
  const std::string long_input = random_bytes(5000);
  const std::string text = b64encode(long_input);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(b64decode(text), long_input);
}

TEST(Base64, UrlSafeEncodingKeepsFillingAndSwapsTwoLetters) {
  EXPECT_EQ(urlsafe_b64encode("\xfb\xff\xbf"), "-_-_");
  EXPECT_EQ(urlsafe_b64encode("\xfb\xff"), "-_8=");
  const std::string bytes = random_bytes(3000);
  std::string expected = b64encode(bytes);
  for (char& c : expected) c = c == '+' ? '-' : c == '/' ? '_' : c;
  EXPECT_EQ(urlsafe_b64encode(bytes), expected);
}

}  // namespace
}  // namespace quillon::base64
