#include "common_lib/text/internal/ini_document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quillon::config {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

IniDocument parse(std::string_view text) {
  IniDocument doc;
  doc.read(text);
  return doc;
}

struct DialectCase {
  const char* name;
  std::string input;
  std::string written;  // the document as write() gives it back
};

TEST(IniDocumentRead, AcceptsTheDialect) {
  const std::vector<DialectCase> cases = {
      {"comments after leading white space", "# top\n  ; indented\n[S]\n\t# tab\nk = v\n",
       "[S]\nk = v\n\n"},
      {"no comment after a value", "[CONFIG]\nworker_count = 5 ; five\nb = x # y\n",
       "[CONFIG]\nworker_count = 5 ; five\nb = x # y\n\n"},
      {"keys lower-cased", "[S]\nWorker_Count = 5\n", "[S]\nworker_count = 5\n\n"},
      {"first = or : splits", "[S]\na: b = c\nd = e: f\n", "[S]\na = b = c\nd = e: f\n\n"},
      {"white space trimmed, empty value kept", "[S]\n  key  =   value  \nempty =\ncolon:\n",
       "[S]\nkey = value\nempty = \ncolon = \n\n"},
      {"percent is ordinary", "[S]\np = 50%(home)s %%\n", "[S]\np = 50%(home)s %%\n\n"},
      {"section names case-sensitive", "[config]\na = 1\n[CONFIG]\na = 2\n",
       "[config]\na = 1\n\n[CONFIG]\na = 2\n\n"},
      {"section name kept as written", "[ My Section ]\n", "[ My Section ]\n\n"},
      {"blank lines outside values ignored", "\n\n[S]\n\n\na = 1\n\n\n[T]\n\n",
       "[S]\na = 1\n\n[T]\n\n"},
      {"continuation lines joined, trailing blanks dropped",
       "[S]\nk = one\n  two\n\n\tthree\n\n\nnext = 2\n",
       "[S]\nk = one\n\ttwo\n\t\n\tthree\nnext = 2\n\n"},
      {"continuation relative to an indented key", "[S]\n   a = 1\n     more\n  b = 2\n",
       "[S]\na = 1\n\tmore\nb = 2\n\n"},
      {"value may begin on the next line", "[S]\nk =\n  only\n", "[S]\nk = \n\tonly\n\n"},
      {"comment inside a value skipped", "[S]\nk = a\n# note\n  b\n", "[S]\nk = a\n\tb\n\n"},
      {"continuation that looks like a header", "[S]\nk = a\n  [T]\n", "[S]\nk = a\n\t[T]\n\n"},
      {"indented line after a header is a key", "[S]\n    k = v\n", "[S]\nk = v\n\n"},
      {"CR LF and CR line ends", "[S]\r\na = 1\r\n  more\rb = 2\r",
       "[S]\na = 1\n\tmore\nb = 2\n\n"},
      {"byte order mark skipped", "\xEF\xBB\xBF[S]\na = 1\n", "[S]\na = 1\n\n"},
      {"UTF-8 kept", "[S]\nname = Zo\xC3\xAB \xF0\x9F\x93\x81\n",
       "[S]\nname = Zo\xC3\xAB \xF0\x9F\x93\x81\n\n"},
      {"no final line end", "[S]\na = 1", "[S]\na = 1\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse(c.input).write(), c.written);
  }
}

struct FailureCase {
  const char* name;
  std::string input;
  IniParseError::Kind kind;
  std::size_t line;
  std::vector<std::string> sections_kept;
};

TEST(IniDocumentRead, FailuresNameTheLineAndKeepWhatWasRead) {
  using K = IniParseError::Kind;
  const std::vector<FailureCase> cases = {
      {"key line before any header",
       "# c\nworker_count = 5\n[CONFIG]\n",
       K::MissingSectionHeader,
       2,
       {}},
      {"empty brackets are no header", "[]\n", K::MissingSectionHeader, 1, {}},
      {"line without separator", "[A]\nx = 1\n[B]\njust words\n[C]\n", K::BadLine, 4, {"A", "B"}},
      {"empty key", "[A]\n= value\n", K::BadLine, 2, {"A"}},
      {"duplicate section", "[A]\n[B]\n[A]\n", K::DuplicateSection, 3, {"A", "B"}},
      {"duplicate key after lower-casing",
       "[A]\nWorker_Count = 5\nworker_count = 4\n",
       K::DuplicateKey,
       3,
       {"A"}},
      {"invalid byte", "[A]\nk = v\n[B]\nk = \xFF\n", K::NotUtf8, 4, {"A", "B"}},
      {"overlong encoding", "[A]\nk = \xC0\xAF\n", K::NotUtf8, 2, {"A"}},
      {"surrogate", "[A]\nk = \xED\xA0\x80\n", K::NotUtf8, 2, {"A"}},
      {"beyond U+10FFFF", "[A]\nk = \xF4\x90\x80\x80\n", K::NotUtf8, 2, {"A"}},
      {"truncated sequence at the end", "[A]\nk = \xE2\x82", K::NotUtf8, 2, {"A"}},
      {"binary",
       std::string("\x7F"
                   "ELF\x02\x01\x01\0\0\0",
                   10),
       K::MissingSectionHeader,
       1,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IniDocument doc;
    try {
      doc.read(c.input);
      ADD_FAILURE() << "read succeeded";
    } catch (const IniParseError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.line(), c.line);
      EXPECT_THAT(e.what(), HasSubstr("line " + std::to_string(c.line)));
    }
    EXPECT_EQ(doc.sections(), c.sections_kept);
  }
}

TEST(IniDocumentRead, KeysReadBeforeAFailureKeepTheirValues) {
  IniDocument doc;
  EXPECT_THROW(doc.read("[A]\nk = one\n  two\n[A]\n"), IniParseError);
  EXPECT_EQ(doc.get("A", "k"), "one\ntwo");
}

TEST(IniDocumentRead, FailureMessageNeverQuotesTheLine) {
  const std::string secret = "Zt8mQ1c0v9Yd1oP3l6b3kS3cR3t";
  for (const auto& text : {secret + "\n[INTERNAL]\n", "[INTERNAL]\n" + secret + "\n",
                           "[INTERNAL]\ntoken = " + secret + "\ntoken = " + secret + "\n"}) {
    try {
      parse(text);
      ADD_FAILURE() << "read succeeded";
    } catch (const IniParseError& e) {
      EXPECT_THAT(e.what(), Not(HasSubstr(secret)));
    }
  }
}

TEST(IniDocumentWrite, LayoutWithEitherLineEnd) {
  IniDocument doc;
  doc.add_section("INTERNAL");
  doc.set("INTERNAL", "port", "5001");
  doc.set("INTERNAL", "Note", "first\nsecond");
  doc.set("INTERNAL", "empty", "");
  doc.add_section("other");
  EXPECT_EQ(doc.write(),
            "[INTERNAL]\nport = 5001\nnote = first\n\tsecond\nempty = \n\n[other]\n\n");
  EXPECT_EQ(
      doc.write("\r\n"),
      "[INTERNAL]\r\nport = 5001\r\nnote = first\r\n\tsecond\r\nempty = \r\n\r\n[other]\r\n\r\n");
}

TEST(IniDocumentEdit, SetKeepsPlaceAndAppendsNewKeys) {
  auto doc = parse("[S]\na = 1\nb = \nc = 3\n");
  doc.set("S", "B", "2");
  doc.set("S", "d", "4");
  EXPECT_THAT(doc.keys("S"), ElementsAre("a", "b", "c", "d"));
  EXPECT_EQ(doc.get("s", "a"), std::nullopt);  // section names are case-sensitive
  EXPECT_EQ(doc.get("S", "B"), "2");
  EXPECT_THROW(doc.set("missing", "a", "1"), std::out_of_range);
}

TEST(IniDocumentEdit, SectionsAddedAndRemovedInOrder) {
  auto doc = parse("[A]\nk = 1\n[B]\n[C]\nk = 3\n");
  EXPECT_FALSE(doc.add_section("B"));
  EXPECT_TRUE(doc.remove_section("B"));
  EXPECT_FALSE(doc.remove_section("B"));
  EXPECT_TRUE(doc.add_section("B"));
  EXPECT_THAT(doc.sections(), ElementsAre("A", "C", "B"));
  // The index still finds the sections that moved.
  EXPECT_EQ(doc.get("C", "k"), "3");
  doc.set("B", "k", "2");
  EXPECT_EQ(doc.write(), "[A]\nk = 1\n\n[C]\nk = 3\n\n[B]\nk = 2\n\n");
}

TEST(IniDocumentRoundTrip, WrittenTextReadsBackTheSameDocument) {
  const auto doc = parse(
      "[ S ]\nk = a\n\n  b\n\n\n  c\nempty =\nstarts =\n  later\nhdr = x\n  [not a header]\n"
      "[T]\nk = v:w=x\n");
  for (const auto* line_end : {"\n", "\r\n"}) {
    EXPECT_EQ(parse(doc.write(line_end)), doc) << doc.write(line_end);
  }
}

TEST(IniDocumentLarge, TwentyMegabytesOfKeysRead) {
  std::string text = "[BIG]\n";
  const std::string value(100, 'v');
  int count = 0;
  while (text.size() < 20 * 1024 * 1024)
    text += "key" + std::to_string(count++) + " = " + value + "\n";
  IniDocument doc;
  doc.read(text);
  EXPECT_EQ(doc.keys("BIG").size(), static_cast<std::size_t>(count));
  EXPECT_EQ(doc.get("BIG", "key" + std::to_string(count - 1)), value);
}

TEST(IniDocumentLarge, TwentyMegabytesOfNoiseFailCleanly) {
  std::mt19937 random(7);
  std::string text = "[A]\n";
  text.reserve(20 * 1024 * 1024);
  while (text.size() < 20 * 1024 * 1024) text.push_back(static_cast<char>(random()));
  IniDocument doc;
  EXPECT_THROW(doc.read(text), IniParseError);
  // One long line without line ends and without a separator.
  EXPECT_THROW(parse("[A]\n" + std::string(20 * 1024 * 1024, 'x')), IniParseError);
}

}  // namespace
}  // namespace quillon::config
