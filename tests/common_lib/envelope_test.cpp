// The secret envelope: its byte layout, what an independent reader makes of
// it (tests/common_lib/envelope_reader.py), and every damage it must refuse.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common_lib/base/qx_client_params.h"
#include "common_lib/protect/encription_lib.h"
#include "common_lib/text/base64.h"
#include "common_lib/text/pytext.h"
#include "support/temp_dir.h"

namespace quillon::encription_lib {
namespace {

using base64::b64decode;
using base64::b64encode;

// Each shorter key is a prefix of the longer ones. In WrongPasswordsAreRefused this shows that a
// longer key is not quietly cut down to the 16 bytes that would open the envelope.
const std::string KEY16 = "0123456789ABCDEF";
const std::string KEY24 = "0123456789ABCDEFGHIJKLMN";
const std::string KEY32 = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
// 21 bytes long. DamagedContentUnderAValidTagIsRefused writes that length by hand as 0x15, so a
// change to this text must change that record too.
const std::string MARKER = "PLAINTEXT-MARKER-7731";

// Goes from the highest byte down, so 10 00 00 00 gives 16. The cast keeps bytes from 0x80 up from
// being sign-extended into the higher bits. Nothing checks the range: the caller must know that
// offset + 4 bytes are there.
std::uint32_t le32(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

std::string to_hex(std::string_view bytes) {
  return pytext::hex(bytes);
}

std::string from_hex(std::string_view hex) {
  return pytext::unhex(hex).value();
}

// The standard fixes the output of mt19937, so a seed gives the same bytes on every run and a
// failure can be repeated.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

// A plaintext, compressed with zlib alone, as a damaged-content fixture.
std::string zlib_compress(std::string_view data) {
  // compressBound gives the worst case for the buffer; compress2 then puts the real length in
  // size, and the resize below drops the unused rest.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  EXPECT_EQ(
      compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 6),
      Z_OK);
  out.resize(size);
  return out;
}

// Rounds up to the next multiple of 16 with zero bytes: 17 becomes 32, while 16 stays 16 and an
// empty block stays empty.
std::string pad16(std::string block) {
  block.resize((block.size() + 15) / 16 * 16, '\0');
  return block;
}

// Runs the independent reader in a process of its own.
class IndependentReader {
 public:
  // Keeps only a reference, so the TempDir must outlive the reader. Every call reuses the names
  // "key", "in" and "out" in it, so calls on one directory must not overlap.
  explicit IndependentReader(const quillon::testing::TempDir& dir) : dir_(dir) {}

  // Opens envelope texts; one result line per envelope.
  std::vector<std::string> open(const std::string& key, const std::vector<std::string>& texts) {
    // The texts go in as they are, one to a line, which works because b64encode puts no line break
    // into its output.
    return run({"open", write("key", to_hex(key)), write("in", join(texts))});
  }

  // Plaintexts travel as hex because they may hold line breaks or zero bytes. With raw_block the
  // given bytes stand for the finished block, so a test can put content under a valid tag that
  // compress_block would not produce.
  std::vector<std::string> seal(const std::string& key, const std::string& aad,
                                const std::vector<std::string>& plaintexts,
                                bool raw_block = false) {
    std::vector<std::string> hex;
    for (const auto& p : plaintexts) hex.push_back(to_hex(p));
    return run({raw_block ? "seal-block" : "seal", write("key", to_hex(key)), aad,
                write("in", join(hex))});
  }

 private:
  // Ends every line, the last one included, so an empty plaintext still counts as a line of its
  // own.
  static std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
  }

  std::string write(const std::string& name, const std::string& content) {
    return dir_.write(name, content).string();
  }

  // Appends the output path as the last argument, runs the script and returns the lines it wrote.
  // Arguments stand in single quotes for the shell, so none may contain one. A failed exit is
  // recorded without ending the test; callers therefore check the number of lines, or use at(),
  // before they rely on them.
  std::vector<std::string> run(std::vector<std::string> args) {
    const std::string out = (dir_.path() / "out").string();
    args.push_back(out);
    std::string command = std::string(QUILLON_PYTHON3) + " " + QUILLON_ENVELOPE_READER;
    for (const auto& arg : args) command += " '" + arg + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::istringstream in(quillon::testing::TempDir::read(out));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  const quillon::testing::TempDir& dir_;
};

// --- layout ----------------------------------------------------------------------

TEST(EnvelopeLayout, FollowsTheRecordTableForEveryPlaintextSize) {
  // The sizes run from nothing to 100000 bytes, with both random and highly repetitive content, so
  // n differs widely and the offsets behind the ciphertext are tested at several positions.
  const std::vector<std::string> plaintexts = {"", "a", MARKER, random_bytes(1000, 1),
                                               std::string(100000, 'z')};
  for (const std::string& plaintext : plaintexts) {
    SCOPED_TRACE(plaintext.size());
    const std::string text = CipherGCM::encrypt(plaintext, KEY16, AAD);
    const std::string env = b64decode(text);
    // Must come before the first le32, which reads bytes 3 to 6 unchecked. The 78 bytes are
    // everything but the ciphertext: 2 for the tuple head, 4 records of 5 bytes head each, then 16
    // of nonce, 24 of associated data and 16 of tag.
    ASSERT_GE(env.size(), 78U);
    const std::uint32_t n = le32(env, 3);
    // Ties the stored length to the real size; every offset with n below stays inside the envelope
    // because of it.
    ASSERT_EQ(env.size(), 78U + n);
    EXPECT_EQ(text.size(), (env.size() + 2) / 3 * 4);
    EXPECT_EQ(b64encode(env), text);
    EXPECT_GE(n, 16U);
    EXPECT_EQ(n % 16, 0U);
    // Byte 0 is the tuple type and byte 1 its item count. The ciphertext record starts at 2, the
    // nonce record at 7 + n, the associated data at 28 + n and the tag at 57 + n. With n = 16
    // these are 23, 44 and 73.
    EXPECT_EQ(static_cast<unsigned char>(env[0]), 0x29);
    EXPECT_EQ(env[1], 4);
    EXPECT_EQ(static_cast<unsigned char>(env[2]), 0xF3);
    EXPECT_EQ(static_cast<unsigned char>(env[7 + n]), 0xF3);
    EXPECT_EQ(le32(env, 8 + n), 16U);
    EXPECT_EQ(static_cast<unsigned char>(env[28 + n]), 0xF3);
    EXPECT_EQ(le32(env, 29 + n), 24U);
    EXPECT_EQ(env.substr(33 + n, 24), AAD);
    EXPECT_EQ(static_cast<unsigned char>(env[57 + n]), 0xF3);
    EXPECT_EQ(le32(env, 58 + n), 16U);
    // The nonce is 16 lowercase hex characters, not 16 arbitrary bytes.
    const std::string nonce = env.substr(12 + n, 16);
    EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos) << nonce;
    EXPECT_EQ(CipherGCM::decrypt(text, KEY16), plaintext);
  }
}

// An empty plaintext still makes a 5-byte inner record, whose zlib stream fits one block of 16: 78
// + 16 = 94 bytes, and (94 + 2) / 3 * 4 = 128 characters.
TEST(EnvelopeLayout, EmptyPlaintextGivesTheSmallestEnvelope) {
  const std::string text = CipherGCM::encrypt("", KEY16, AAD);
  EXPECT_EQ(b64decode(text).size(), 94U);
  EXPECT_EQ(text.size(), 128U);
}

// Same plaintext, key and associated data both times, so the nonce alone can make the ciphertexts
// differ. GCM loses its protection when a nonce comes back under the same key.
TEST(EnvelopeLayout, EverySealingDrawsAFreshNonce) {
  const EnvelopeFields a = read_envelope(b64decode(CipherGCM::encrypt(MARKER, KEY16, AAD)));
  const EnvelopeFields b = read_envelope(b64decode(CipherGCM::encrypt(MARKER, KEY16, AAD)));
  EXPECT_NE(a.nonce, b.nonce);
  EXPECT_NE(a.ciphertext, b.ciphertext);
  EXPECT_NE(a.tag, b.tag);
}

TEST(EnvelopeLayout, BlockIsTheInnerRecordCompressedAndZeroPadded) {
  for (const std::string& plaintext :
       {std::string(), MARKER, random_bytes(333, 2), std::string(70000, 'w')}) {
    const std::string block = compress_block(plaintext);
    ASSERT_EQ(block.size() % 16, 0U);
    // The inner record, read back by zlib alone; one spare byte of room
    // shows that nothing follows it.
    std::string inner(5 + plaintext.size() + 1, '\0');
    // Zeroed fields make inflateInit use zlib's own allocator and start without input.
    z_stream stream{};
    ASSERT_EQ(inflateInit(&stream), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
    stream.avail_in = static_cast<uInt>(block.size());
    stream.next_out = reinterpret_cast<Bytef*>(inner.data());
    stream.avail_out = static_cast<uInt>(inner.size());
    // With Z_FINISH a single call must reach the end of the stream; too little room in inner would
    // give another status. The zero padding stays unread, so total_in is the length of the stream
    // without it.
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    const std::size_t stream_size = stream.total_in;
    inner.resize(stream.total_out);
    inflateEnd(&stream);
    std::string record("\xF3", 1);
    // Writes the length lowest byte first, the order le32 reads: 70000 is 0x11170 and becomes 70
    // 11 01 00.
    for (int shift = 0; shift < 32; shift += 8) {
      record.push_back(static_cast<char>(plaintext.size() >> shift));
    }
    record += plaintext;
    EXPECT_EQ(inner, record);
    // The outer remainder turns 16 into 0: a stream of 32 bytes gets no padding, one of 33 gets
    // 15.
    EXPECT_EQ(block.size() - stream_size, (16 - stream_size % 16) % 16);
    EXPECT_EQ(block.substr(stream_size), std::string(block.size() - stream_size, '\0'));
    // The zlib header announces deflate at the default level.
    EXPECT_EQ(block[0] & 0x0f, 8);
    EXPECT_EQ(static_cast<unsigned char>(block[1]) >> 6, 2);
  }
}

// --- independent reader ------------------------------------------------------------

TEST(IndependentReaderTest, OpensEnvelopesSealedHere) {
  quillon::testing::TempDir dir;
  IndependentReader reader(dir);
  // Lengths 0..63 of incompressible bytes move the stream length through
  // every remainder of 16, so the no-padding case is among them.
  std::vector<std::string> plaintexts = {MARKER, "\xC3\xBC\xE2\x9C\x93 text", std::string(3, '\0'),
                                         random_bytes(1 << 20, 3)};
  for (unsigned size = 0; size < 64; ++size) plaintexts.push_back(random_bytes(size, size));
  for (const std::string& key : {KEY16, KEY24, KEY32}) {
    SCOPED_TRACE(key.size());
    std::vector<std::string> texts;
    for (const auto& p : plaintexts) texts.push_back(CipherGCM::encrypt(p, key, AAD));
    const std::vector<std::string> results = reader.open(key, texts);
    ASSERT_EQ(results.size(), plaintexts.size());
    bool saw_unpadded = false;
    for (std::size_t i = 0; i < results.size(); ++i) {
      // "<plaintext hex> <stream length> <padding>"; the hex is empty for "".
      const std::string& line = results[i];
      // An rfind limited to position 0 is a test for a prefix. A refusal is reported here with its
      // text, before the line is taken apart as hex.
      ASSERT_NE(line.rfind("ERROR", 0), 0U) << line << " for plaintext " << i;
      const std::size_t space = line.find(' ');
      EXPECT_EQ(from_hex(line.substr(0, space)), plaintexts[i]) << i;
      // Compares from the last space on, so a padding of 10 gives " 10" and is not mistaken for 0.
      saw_unpadded = saw_unpadded || line.substr(line.rfind(' ')) == " 0";
    }
    EXPECT_TRUE(saw_unpadded);
  }
}

TEST(IndependentReaderTest, EnvelopesSealedThereOpenHere) {
  quillon::testing::TempDir dir;
  IndependentReader reader(dir);
  const std::vector<std::string> plaintexts = {"", MARKER, "\xE2\x82\xAC", random_bytes(70000, 4)};
  for (const std::string& key : {KEY16, KEY24, KEY32}) {
    // The stored associated data is authenticated, not compared with AAD.
    for (const std::string& aad : {std::string(AAD), std::string("another phrase of 24 b!!")}) {
      const std::vector<std::string> texts = reader.seal(key, aad, plaintexts);
      ASSERT_EQ(texts.size(), plaintexts.size());
      for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(CipherGCM::decrypt(texts[i], key), plaintexts[i]) << i;
      }
    }
  }
}

// --- damage --------------------------------------------------------------------------

// Opening must fail with EnvelopeError and nothing of the plaintext.
void expect_refused(const std::string& text, const std::string& key, const std::string& what) {
  // Both a successful opening and an exception of another type fail the test, the latter because
  // it is not caught here. The failure message gives only a byte count, not the opened content.
  try {
    const std::string opened = CipherGCM::decrypt(text, key);
    ADD_FAILURE() << what << ": opened " << opened.size() << " bytes";
  } catch (const EnvelopeError& e) {
    EXPECT_EQ(std::string(e.what()).find(MARKER), std::string::npos) << what;
  }
}

// Each shortened envelope is encoded anew, so its Base64 is well formed and the refusal has to
// come from reading the envelope, not from the filling.
TEST(EnvelopeDamage, EveryCutIsRefused) {
  const std::string env = b64decode(CipherGCM::encrypt(MARKER, KEY16, AAD));
  for (std::size_t size = 0; size < env.size(); ++size) {
    expect_refused(b64encode(env.substr(0, size)), KEY16, "cut at " + std::to_string(size));
  }
}

TEST(EnvelopeDamage, EveryChangedByteIsRefused) {
  const std::string env = b64decode(CipherGCM::encrypt(MARKER, KEY16, AAD));
  for (std::size_t i = 0; i < env.size(); ++i) {
    // Bit 0x80 is left out on purpose: it would turn a type byte 0xF3 into 0x73, or 0x29 into
    // 0xA9, and a reader accepts both forms. These two bits change every byte into one that must
    // be refused.
    for (const unsigned char flip : {0x01, 0x40}) {
      std::string damaged = env;
      damaged[i] = static_cast<char>(damaged[i] ^ flip);
      expect_refused(b64encode(damaged), KEY16, "byte " + std::to_string(i));
    }
  }
}

TEST(EnvelopeDamage, MalformedRecordsAreRefused) {
  const EnvelopeFields good = read_envelope(b64decode(CipherGCM::encrypt(MARKER, KEY16, AAD)));
  // Written again from its fields, so the edits below start from the same layout as the cases
  // built by with_tag.
  const std::string env = write_envelope(good);
  struct Case {
    std::string name;
    std::string envelope;
  };
  // Lets write_envelope store the matching length for the altered tag; the record is well formed
  // and only the tag's size is wrong.
  auto with_tag = [&](std::string tag) {
    EnvelopeFields f = good;
    f.tag = std::move(tag);
    return write_envelope(f);
  };
  // The count is raised and an empty bytes record added, so count and content agree and the number
  // of items itself is what must be refused.
  std::string five = env;
  five[1] = 5;
  five += std::string("\xF3\x00\x00\x00\x00", 5);
  // Cuts behind the associated data, at 57 + n, which drops the whole tag record; the count is
  // lowered to match.
  std::string three = env.substr(0, 57 + good.ciphertext.size());
  three[1] = 3;
  std::string list = env;
  list[0] = '[';
  std::string text_record = env;
  text_record[2] = 'u';
  const std::vector<Case> cases = {
      {"five items", five},
      {"three items", three},
      {"list instead of tuple", list},
      {"text record instead of bytes", text_record},
      {"tag of 15 bytes", with_tag(good.tag.substr(0, 15))},
      {"tag of 17 bytes", with_tag(good.tag + "x")},
      {"empty tag", with_tag("")},
      {"length beyond the end",
       env.substr(0, 3) + std::string("\xFF\xFF\xFF\x7F", 4) + env.substr(7)},
  };
  for (const Case& c : cases) expect_refused(b64encode(c.envelope), KEY16, c.name);
}

TEST(EnvelopeDamage, WrongBase64FillingIsRefused) {
  // The empty plaintext's 94-byte envelope ends in "==".
  const std::string text = CipherGCM::encrypt("", KEY16, AAD);
  ASSERT_EQ(text.substr(text.size() - 2), "==");
  const std::string stem = text.substr(0, text.size() - 2);
  // The stem has 126 characters, 2 more than a multiple of 4, so it needs "==". The cases give it
  // none, then one; then one character is lost from the middle, leaving 125 before "=="; last, 127
  // characters stand without their "=".
  for (const std::string& damaged :
       {stem, stem + "=", text.substr(0, 10) + text.substr(11), stem + "A"}) {
    expect_refused(damaged, KEY16, "filling of " + damaged.substr(damaged.size() - 4));
  }
}

TEST(EnvelopeDamage, WrongPasswordsAreRefused) {
  const std::string text = CipherGCM::encrypt(MARKER, KEY16, AAD);
  // The first key has the right length and differs in its last character. Lengths 0, 15, 17 and 33
  // fit no key, while KEY24 and KEY32 are usable but not the one that sealed.
  for (const std::string& key : {std::string("0123456789ABCDEG"), std::string(),
                                 KEY16.substr(0, 15), KEY16 + "x", KEY24, KEY32, KEY32 + "x"}) {
    expect_refused(text, key, "key of " + std::to_string(key.size()) + " bytes");
  }
  // Sealing must refuse a bad length as well, or it would produce an envelope that decrypt cannot
  // open.
  for (const std::string& key : {std::string(), KEY16.substr(0, 15), KEY16 + "x"}) {
    EXPECT_THROW(CipherGCM::encrypt(MARKER, key, AAD), EnvelopeError) << key.size();
  }
}

TEST(EnvelopeDamage, DamagedContentUnderAValidTagIsRefused) {
  quillon::testing::TempDir dir;
  IndependentReader reader(dir);
  // The inner record by hand: type byte, then 0x15 = 21 as the length of MARKER, lowest byte
  // first.
  const std::string inner = std::string("\xF3\x15\x00\x00\x00", 5) + MARKER;
  const std::string stream = zlib_compress(inner);
  std::string bad_checksum = stream;
  bad_checksum.back() = static_cast<char>(bad_checksum.back() ^ 1);
  // The tag is valid for each block, so authentication passes and the checks behind it must
  // refuse. Cutting 6 bytes removes the 4-byte checksum and the end of the deflate data; the 0x40
  // claims 64 bytes where 21 follow.
  const std::vector<std::string> blocks = {
      pad16(random_bytes(16, 5)),                   // no zlib stream
      pad16(stream.substr(0, stream.size() - 6)),   // stream cut short
      pad16(bad_checksum),                          // checksum wrong
      pad16(zlib_compress("u" + inner.substr(1))),  // text record, not bytes
      pad16(zlib_compress(inner.substr(0, 1) + "\x40" + inner.substr(2))),  // record too long
      pad16(zlib_compress("")),                                             // no record at all
      "",                                                                   // nothing at all
  };
  const std::vector<std::string> texts = reader.seal(KEY16, std::string(AAD), blocks, true);
  ASSERT_EQ(texts.size(), blocks.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    expect_refused(texts[i], KEY16, "block " + std::to_string(i));
  }
  // The fixture is sound: the undamaged block opens.
  const auto good = reader.seal(KEY16, std::string(AAD), {pad16(stream)}, true);
  EXPECT_EQ(CipherGCM::decrypt(good.at(0), KEY16), MARKER);
}

// --- what a reader accepts ----------------------------------------------------------------

TEST(EnvelopeReading, AcceptsBothFormsOfEachTypeByteAndIgnoresWhatFollows) {
  const std::string env = b64decode(CipherGCM::encrypt(MARKER, KEY16, AAD));
  const std::size_t n = le32(env, 3);
  std::string plain_types = env;
  // 0xF3 without its top bit is 0x73. The four places are the type bytes of the four records; that
  // the result still opens shows that the tag does not cover them.
  for (const std::size_t at : {std::size_t{2}, 7 + n, 28 + n, 57 + n}) plain_types[at] = 0x73;
  std::string flagged_tuple = env;
  flagged_tuple[0] = static_cast<char>(0xA9);
  for (const std::string& variant : {plain_types, flagged_tuple, env + "trailing bytes"}) {
    EXPECT_EQ(CipherGCM::decrypt(b64encode(variant), KEY16), MARKER);
  }
  // Characters outside the alphabet are skipped.
  std::string spaced = b64encode(env);
  // The later position goes first, so that 40 still counts in the unchanged text.
  spaced.insert(40, "\n");
  spaced.insert(10, " *");
  EXPECT_EQ(CipherGCM::decrypt(spaced, KEY16), MARKER);
}

// --- Base64 and raw_bytes --------------------------------------------------------------------

TEST(Envelope, RefusesTextWithIncompleteBase64Groups) {
  for (const std::string text : {"Y", "YQ=", "YWJjZA="}) {
    EXPECT_THROW(CipherGCM::decrypt(text, KEY16), EnvelopeError) << text;
  }
}

TEST(RawBytes, ConvertsNumbersTextAndBytes) {
  struct Case {
    std::u32string text;
    std::string bytes;
  };
  // Each character becomes its number, highest byte first, in as many bytes as the number plus one
  // needs: 254 takes one, 255 takes two (00 FF), 65534 two and 65535 three. Strings with a zero
  // byte need an explicit length, and the split literal keeps "b" out of the hex escape.
  const std::vector<Case> cases = {
      {U"QUILLON", "QUILLON"},
      {U"\u00fe", "\xfe"},
      {std::u32string(1, 255), std::string("\x00\xff", 2)},
      {U"\u0100", std::string("\x01\x00", 2)},
      {std::u32string(1, 65534), "\xff\xfe"},
      {std::u32string(1, 65535), std::string("\x00\xff\xff", 3)},
      {U"\U00010000", std::string("\x01\x00\x00", 3)},
      {U"\U0010FFFF", "\x10\xff\xff"},
      {U"a\u00ffb", std::string("a\x00\xff"
                                "b",
                                4)},
  };
  for (const Case& c : cases) EXPECT_EQ(raw_bytes(c.text), c.bytes);
  // Integers become their decimal text, sign included, while bytes pass through unchanged, zero
  // bytes among them.
  EXPECT_EQ(raw_bytes(std::int64_t{42}), "42");
  EXPECT_EQ(raw_bytes(std::int64_t{-7}), "-7");
  EXPECT_EQ(raw_bytes(std::string_view("\xff\x00z", 3)), std::string("\xff\x00z", 3));
}

}  // namespace
}  // namespace quillon::encription_lib
