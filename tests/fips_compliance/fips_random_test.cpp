// TesselRandom: how OpenSSL's bytes become bits and reals, its errors, and
// the operations it refuses or ignores.
#include "common_lib/fips/fips_random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillon {
namespace {

// Hands out scripted bytes through RAND_bytes' contract and records how
// many bytes each call asked for.
struct ScriptedBytes {
  std::vector<std::uint8_t> bytes;
  // One entry per call, failed calls included, so an empty list proves that the generator was not
  // asked at all.
  std::vector<int> requests;
  bool fail = false;
};

// The callback and the test share the script through the pointer, so a test can fill it, or make
// it fail, after the generator has been built.
TesselRandom scripted(const std::shared_ptr<ScriptedBytes>& script) {
  return TesselRandom([script](unsigned char* buf, int n) {
    script->requests.push_back(n);
    // Zero is RAND_bytes' failure result. A script that is too short fails as a whole: nothing is
    // copied and the remaining bytes stay in place.
    if (script->fail || script->bytes.size() < static_cast<std::size_t>(n)) return 0;
    std::copy_n(script->bytes.begin(), n, buf);
    script->bytes.erase(script->bytes.begin(), script->bytes.begin() + n);
    return 1;
  });
}

// The byte count is k divided by 8, rounded up, and the surplus bits are shifted out at the low
// end. For k=9 two bytes are read and 16 - 9 = 7 bits dropped: ff 80 gives 0xff80 >> 7 = 0x1ff,
// and 01 7f gives 0x017f >> 7 = 2.
TEST(TesselRandomBits, ReadsBytesMostSignificantFirstAndDropsTheSurplusLowBits) {
  struct Case {
    std::int64_t k;
    std::vector<std::uint8_t> bytes;
    std::string hex;
  };
  const std::vector<Case> cases = {
      {1, {0x80}, "1"},
      {1, {0x7f}, "0"},
      {8, {0xab}, "ab"},  // a whole byte is not shifted
      {9, {0xff, 0x80}, "1ff"},
      {9, {0x01, 0x7f}, "2"},
      {16, {0x12, 0x34}, "1234"},
      {64, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, "102030405060708"},
      {65, {0x80, 0, 0, 0, 0, 0, 0, 0, 0}, "10000000000000000"},  // 2**64
      {65, std::vector<std::uint8_t>(9, 0xff), "1ffffffffffffffff"},
      {130, std::vector<std::uint8_t>(17, 0xff), "3" + std::string(32, 'f')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("k=" + std::to_string(c.k));
    auto script = std::make_shared<ScriptedBytes>();
    TesselRandom generator = scripted(script);
    script->bytes = c.bytes;
    EXPECT_EQ(generator.getrandbits(c.k).to_hex(), c.hex);
    // The bytes must come in a single request of the exact size, for example 17 bytes for 130
    // bits.
    EXPECT_EQ(script->requests, std::vector<int>{static_cast<int>(c.bytes.size())});
  }
}

// Seven bytes hold 56 bits; without the lowest three, 53 remain, and they are scaled by 2**-53. A
// last byte of 0x0f leaves 0x0f >> 3 = 1, one step of the grid, and a first byte of 0x40
// contributes 0.25. The expected values are exact doubles, so plain equality is right.
TEST(TesselRandomReal, TakesSevenBytesAndKeepsTheTop53Bits) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    double expected;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0, 0, 0, 0, 0x07}, 0.0},  // the three low bits are dropped
      {{0, 0, 0, 0, 0, 0, 0x08}, RECIP_BPF},
      {{0x80, 0, 0, 0, 0, 0, 0}, 0.5},
      {{0x40, 0, 0, 0, 0, 0, 0x0f}, 0.25 + RECIP_BPF},
      {std::vector<std::uint8_t>(7, 0xff), 1.0 - RECIP_BPF},  // the largest value, below 1
  };
  for (const Case& c : cases) {
    auto script = std::make_shared<ScriptedBytes>();
    TesselRandom generator = scripted(script);
    script->bytes = c.bytes;
    EXPECT_EQ(generator.random(), c.expected);
    EXPECT_EQ(script->requests, std::vector<int>{7});
  }
  EXPECT_EQ(BPF, 53);
  EXPECT_EQ(RECIP_BPF, std::ldexp(1.0, -53));
}

TEST(TesselRandomReal, OpenSslDrawsLieOnTheGridBelowOne) {
  TesselRandom generator;
  bool upper_half = false;
  bool odd_multiple = false;
  for (int i = 0; i < 2000; ++i) {
    const double x = generator.random();
    // RECIP_BPF is a power of two, so the division is exact and a fraction in scaled can only mean
    // that x lies off the grid.
    const double scaled = x / RECIP_BPF;
    ASSERT_GE(x, 0.0);
    ASSERT_LT(x, 1.0);
    ASSERT_EQ(scaled, std::floor(scaled)) << x;
    upper_half |= x >= 0.5;
    // An odd multiple needs the lowest of the 53 bits to be set, so a generator that delivered
    // fewer bits would never produce one.
    odd_multiple |= std::fmod(scaled, 2.0) == 1.0;
  }
  // Missing top or bottom bits would show here (chance of a false alarm
  // about 2**-2000).
  EXPECT_TRUE(upper_half);
  EXPECT_TRUE(odd_multiple);
}

// No draw may be longer than k bits, and some draw must reach that length. The top bit is set in
// about half of the draws, so 200 draws all miss it with a chance of about 2**-200.
TEST(TesselRandomBits, OpenSslDrawsFillExactlyKBits) {
  TesselRandom generator;
  for (std::int64_t k : {1, 7, 8, 9, 63, 64, 65, 130}) {
    SCOPED_TRACE("k=" + std::to_string(k));
    bool top_bit_seen = false;
    for (int i = 0; i < 200; ++i) {
      const std::size_t length = generator.getrandbits(k).bit_length();
      ASSERT_LE(length, static_cast<std::size_t>(k));
      top_bit_seen |= length == static_cast<std::size_t>(k);
    }
    EXPECT_TRUE(top_bit_seen);
  }
}

TEST(TesselRandomBits, RefusesCountsThatAreNotPositiveWholeNumbers) {
  TesselRandom generator;
  const std::string not_positive = "number of bits must be greater than zero";
  for (std::int64_t k : {std::int64_t{0}, std::int64_t{-1}, INT64_MIN}) {
    try {
      generator.getrandbits(k);
      ADD_FAILURE() << "accepted k=" << k;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), not_positive);
    }
  }
  // The sign is checked before the kind: -2.5 is refused as not positive.
  for (double k : {0.0, -2.5, -HUGE_VAL}) {
    try {
      generator.getrandbits(k);
      ADD_FAILURE() << "accepted k=" << k;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), not_positive);
    }
  }
  try {
    // A positive fraction gets an exception type of its own, whereas 3.0 below is a whole number
    // and is accepted as three bits.
    generator.getrandbits(2.5);
    ADD_FAILURE() << "accepted k=2.5";
  } catch (const WrongTypeError& e) {
    EXPECT_STREQ(e.what(), "number of bits should be an integer");
  }
  EXPECT_LE(generator.getrandbits(3.0).bit_length(), 3u);
}

// Counts no draw can hold are refused before a byte is drawn, whatever their
// type: at the integer limit the byte count would overflow, and a float
// beyond int64 has no integer value to convert to.
TEST(TesselRandomBits, RefusesCountsNoDrawCanHold) {
  auto script = std::make_shared<ScriptedBytes>();
  TesselRandom generator = scripted(script);
  // Bytes are ready, so a refusal cannot be mistaken for a source that has run dry.
  script->bytes.assign(64, 0xff);
  const std::string too_large = "number of bits too large (at most 2147483647)";
  // The first value is one past the limit. INT64_MAX - 6 is the smallest count for which the
  // rounding step k + 7 would overflow.
  for (std::int64_t k : {MAX_RANDBITS + 1, std::int64_t{1} << 40, INT64_MAX - 6, INT64_MAX}) {
    SCOPED_TRACE("k=" + std::to_string(k));
    try {
      generator.getrandbits(k);
      ADD_FAILURE() << "accepted";
    } catch (const BitCountError& e) {
      EXPECT_EQ(e.what(), too_large);
    }
  }
  struct FloatCase {
    // The widest type holds the cases, and each is then narrowed to double and float, so every
    // floating type is tried. Values beyond a narrower type's range arrive as infinity, which must
    // be refused with the same message.
    long double k;
    std::string message;
  };
  const std::vector<FloatCase> floats = {
      {2147483648.0L, too_large},
      {9223372036854775808.0L, too_large},  // 2**63, one past int64
      {1e300L, too_large},
      {HUGE_VALL, too_large},
      {std::nanl(""), "number of bits cannot be NaN"},
  };
  for (const FloatCase& c : floats) {
    for (const auto& draw :
         {std::function<void()>([&] { generator.getrandbits(c.k); }),
          std::function<void()>([&] { generator.getrandbits(static_cast<double>(c.k)); }),
          std::function<void()>([&] { generator.getrandbits(static_cast<float>(c.k)); })}) {
      SCOPED_TRACE("k=" + std::to_string(static_cast<double>(c.k)));
      try {
        draw();
        ADD_FAILURE() << "accepted";
      } catch (const BitCountError& e) {
        EXPECT_EQ(e.what(), c.message);
      }
    }
  }
  // No refusal above may have asked for bytes. The script is therefore still full, and the valid
  // float count that follows reads eight bytes of 0xff, which print as sixteen f digits.
  EXPECT_TRUE(script->requests.empty());
  EXPECT_EQ(generator.getrandbits(static_cast<float>(64)).to_hex(), "ffffffffffffffff");
}

// With the source failing, each kind of draw must throw; a value from any other generator would go
// unnoticed by the caller.
TEST(TesselRandomSource, AFailingGeneratorIsAnErrorWithNoFallback) {
  auto script = std::make_shared<ScriptedBytes>();
  TesselRandom generator = scripted(script);
  script->fail = true;
  EXPECT_THROW(generator.random(), OpenSslRandomError);
  EXPECT_THROW(generator.getrandbits(9), OpenSslRandomError);
  EXPECT_THROW(generator.randbelow(10), OpenSslRandomError);
}

TEST(TesselRandomState, HasNoStateAndIgnoresSeedsAndJumps) {
  auto script = std::make_shared<ScriptedBytes>();
  TesselRandom generator = scripted(script);
  // Both state calls must throw, while jumpahead and seed below must return quietly, so code that
  // seeds its generator keeps working.
  for (const auto& call : {std::function<void()>([&] { generator.getstate(); }),
                           std::function<void()>([&] { generator.setstate("anything"); })}) {
    try {
      call();
      ADD_FAILURE() << "state operation succeeded";
    } catch (const NotImplementedError& e) {
      EXPECT_STREQ(e.what(), "OpenSSL entropy source does not have state.");
    }
  }
  generator.jumpahead(1000);
  generator.seed(42);
  EXPECT_TRUE(script->requests.empty()) << "seed and jumpahead must not draw from the generator";

  // A generator on OpenSSL's own source is needed here, since the script holds no bytes. Equal
  // values after equal seeds would mean that the seed was used; by chance they occur once in
  // 2**128.
  TesselRandom real;
  real.seed(42);
  const BigUint first = real.getrandbits(128);
  real.seed(42);
  EXPECT_NE(real.getrandbits(128), first);
}

TEST(TesselRandomInstance, OneInstanceForTheProcess) {
  // Comparing addresses shows that repeated calls return the same object and not equal copies.
  EXPECT_EQ(&tessel_random(), &tessel_random());
  EXPECT_LT(tessel_random().random(), 1.0);
}

}  // namespace
}  // namespace quillon
