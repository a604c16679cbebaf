// The draws every generator derives from its two primitives: integer draws
// only through getrandbits (by rejection), real-valued ones only through
// random.
#include "common_lib/fips/random_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "common_lib/fips/fips_random.h"

namespace quillon {
namespace {

// Primitives that replay a script and fail when it runs out, so any draw
// the script did not foresee shows.
class ScriptedGenerator : public RandomGenerator {
 public:
  std::deque<double> reals;
  std::deque<std::uint64_t> bits;
  // The width of each bit draw in order, which shows how many draws were rejected as well as the
  // size asked for.
  std::vector<std::int64_t> bit_sizes;

  double random() override {
    // A logic_error is neither invalid_argument nor out_of_range, so an unplanned draw cannot pass
    // for the refusal a test expects.
    if (reals.empty()) throw std::logic_error("unexpected real draw");
    const double x = reals.front();
    reals.pop_front();
    return x;
  }
  State getstate() const override { return {}; }
  void setstate(const State&) override {}
  void jumpahead(std::uint64_t) override {}

 protected:
  // The scripted value is returned without being cut to k bits, so a script must keep its values
  // within the width it expects.
  BigUint draw_bits(std::int64_t k) override {
    bit_sizes.push_back(k);
    if (bits.empty()) throw std::logic_error("unexpected bit draw");
    const std::uint64_t value = bits.front();
    bits.pop_front();
    return BigUint::from_u64(value);
  }
  // Does nothing, so whatever seed() clears in these tests is cleared by the base class.
  void reseed(std::optional<std::uint64_t>, double) override {}
};

// The real OpenSSL primitives, counted.
class CountingTessel : public TesselRandom {
 public:
  // Counted at the primitives, so a derived draw that uses the wrong kind of randomness is noticed
  // even when its result is in range.
  int reals = 0;
  int bit_draws = 0;

  double random() override {
    ++reals;
    return TesselRandom::random();
  }

 protected:
  BigUint draw_bits(std::int64_t k) override {
    ++bit_draws;
    return TesselRandom::draw_bits(k);
  }
};

TEST(DerivedIntegerDraws, RejectDrawsOfTheBoundsBitLengthUntilInRange) {
  struct Case {
    const char* name;
    std::function<std::int64_t(RandomGenerator&)> draw;
    std::deque<std::uint64_t> script;
    std::int64_t expected;
    std::vector<std::int64_t> sizes;
  };
  // The width is the bit length of the number of possible values, and a draw at or above that
  // number is rejected. For 8 that is 4 bits, not 3, so a draw of 8 is possible and refused.
  // randrange(3, 13, 2) has five values and needs 3 bits: 6 is rejected and 2 gives 3 + 2 * 2 = 7.
  // randrange(10, 0, -3) has four: 5 is rejected and 3 gives 10 - 9 = 1. The full int64 range has
  // 2**64 values, a count that does not fit in 64 bits, so it takes one 64-bit draw with nothing
  // to reject.
  const std::vector<Case> cases = {
      {"randbelow(10)",
       [](RandomGenerator& g) { return std::int64_t(g.randbelow(10)); },
       {12, 15, 9},
       9,
       {4, 4, 4}},
      {"randbelow(8)",
       [](RandomGenerator& g) { return std::int64_t(g.randbelow(8)); },
       {8, 7},
       7,
       {4, 4}},
      {"randbelow(1)",
       [](RandomGenerator& g) { return std::int64_t(g.randbelow(1)); },
       {1, 0},
       0,
       {1, 1}},
      {"randrange(3, 13, 2)",
       [](RandomGenerator& g) { return g.randrange(3, 13, 2); },
       {6, 2},
       7,
       {3, 3}},
      {"randrange(10, 0, -3)",
       [](RandomGenerator& g) { return g.randrange(10, 0, -3); },
       {5, 3},
       1,
       {3, 3}},
      {"randrange(5)", [](RandomGenerator& g) { return g.randrange(5); }, {4}, 4, {3}},
      {"randint(1, 6)", [](RandomGenerator& g) { return g.randint(1, 6); }, {7, 4}, 5, {3, 3}},
      {"randint(-3, -3)", [](RandomGenerator& g) { return g.randint(-3, -3); }, {0}, -3, {1}},
      {"randint(full range)",
       [](RandomGenerator& g) { return g.randint(INT64_MIN, INT64_MAX); },
       {0},
       INT64_MIN,
       {64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedGenerator g;
    g.bits = c.script;
    EXPECT_EQ(c.draw(g), c.expected);
    EXPECT_EQ(g.bit_sizes, c.sizes);
    // Leftover values would mean that a draw was accepted too early.
    EXPECT_TRUE(g.bits.empty());
  }
}

TEST(DerivedIntegerDraws, ChoiceSampleAndShuffleFollowTheirDraws) {
  ScriptedGenerator g;
  // Three letters need 2 bits; 3 is out of range and rejected, and 1 picks "b".
  g.bits = {3, 1};
  const std::vector<std::string> letters = {"a", "b", "c"};
  EXPECT_EQ(g.choice(letters), "b");

  // Each pick leaves a gap that the last remaining element fills. Index 4 takes 50, index 0 takes
  // 10 and 40 moves into its place, so the next index 0 takes 40. This keeps the picks distinct
  // without redrawing.
  g.bits = {4, 0, 0};
  const std::vector<int> population = {10, 20, 30, 40, 50};
  EXPECT_EQ(g.sample(std::span<const int>(population), 3), (std::vector<int>{50, 10, 40}));

  // The shuffle works from the last position down, swapping with an index drawn from those not yet
  // settled. 3 leaves the 4 in place, 0 swaps the 3 with the 1, and 1 leaves the 2 in place. The
  // first position needs no draw.
  g.bits = {3, 0, 1};
  std::vector<int> deck = {1, 2, 3, 4};
  g.shuffle(deck);
  EXPECT_EQ(deck, (std::vector<int>{3, 2, 1, 4}));
  EXPECT_TRUE(g.reals.empty());
}

TEST(DerivedIntegerDraws, RefuseEmptyRangesAndSequences) {
  ScriptedGenerator g;
  const std::vector<int> empty;
  const std::vector<int> two = {1, 2};
  EXPECT_THROW(g.randbelow(0), std::invalid_argument);
  EXPECT_THROW(g.randrange(5, 5), std::invalid_argument);
  EXPECT_THROW(g.randrange(0, 10, -1), std::invalid_argument);
  EXPECT_THROW(g.randrange(0, 10, 0), std::invalid_argument);
  EXPECT_THROW(g.randint(2, 1), std::invalid_argument);
  EXPECT_THROW(g.choice(empty), std::out_of_range);
  EXPECT_THROW(g.sample(std::span<const int>(two), 3), std::invalid_argument);
  EXPECT_THROW(g.gammavariate(0.0, 1.0), std::invalid_argument);
  // Arguments are checked before any bits are drawn, so a refused call does not advance the
  // generator.
  EXPECT_TRUE(g.bit_sizes.empty());
}

TEST(DerivedIntegerDraws, StayInRangeAndUseOnlyTheBitPrimitive) {
  CountingTessel g;
  const std::vector<int> population = {1, 2, 3, 4, 5, 6, 7};
  for (int i = 0; i < 300; ++i) {
    // The stop value is exclusive, so 21 is what lets 20 be drawn; the remainder test catches
    // values that are off the step.
    const auto r = g.randrange(-20, 21, 4);
    ASSERT_TRUE(r >= -20 && r <= 20 && (r + 20) % 4 == 0) << r;
    const auto n = g.randint(-1, 1);
    ASSERT_TRUE(n >= -1 && n <= 1) << n;
    const int picked = g.choice(population);
    ASSERT_TRUE(picked >= 1 && picked <= 7);
    // Sampling the whole population must return a permutation, so sorting it gives back the
    // original and would expose a repeated or lost element.
    auto chosen = g.sample(std::span<const int>(population), 7);
    std::sort(chosen.begin(), chosen.end());
    ASSERT_EQ(chosen, population);
  }
  EXPECT_GT(g.bit_draws, 0);
  EXPECT_EQ(g.reals, 0);
}

TEST(DerivedRealDraws, StayInRangeAndUseOnlyTheRealPrimitive) {
  struct Case {
    const char* name;
    std::function<double(RandomGenerator&)> draw;
    std::function<bool(double)> in_range;
  };
  const double two_pi = 2.0 * std::numbers::pi;
  // Parameters are chosen to reach the special cases: normalvariate with zero deviation must
  // return its mean exactly yet still draw, vonmisesvariate with zero concentration is a uniform
  // angle, and gammavariate gets shapes below, at and above 1.
  const std::vector<Case> cases = {
      {"uniform", [](RandomGenerator& g) { return g.uniform(-2.0, 3.0); },
       [](double x) { return x >= -2.0 && x <= 3.0; }},
      {"triangular", [](RandomGenerator& g) { return g.triangular(1.0, 4.0, 3.5); },
       [](double x) { return x >= 1.0 && x <= 4.0; }},
      {"normalvariate", [](RandomGenerator& g) { return g.normalvariate(5.0, 0.0); },
       [](double x) { return x == 5.0; }},
      {"lognormvariate", [](RandomGenerator& g) { return g.lognormvariate(0.0, 1.0); },
       [](double x) { return x > 0.0; }},
      {"expovariate", [](RandomGenerator& g) { return g.expovariate(2.0); },
       [](double x) { return x >= 0.0 && std::isfinite(x); }},
      {"vonmisesvariate", [](RandomGenerator& g) { return g.vonmisesvariate(6.0, 4.0); },
       [two_pi](double x) { return x >= 0.0 && x < two_pi; }},
      {"vonmisesvariate flat", [](RandomGenerator& g) { return g.vonmisesvariate(0.0, 0.0); },
       [two_pi](double x) { return x >= 0.0 && x < two_pi; }},
      {"gammavariate small", [](RandomGenerator& g) { return g.gammavariate(0.5, 2.0); },
       [](double x) { return x >= 0.0 && std::isfinite(x); }},
      {"gammavariate one", [](RandomGenerator& g) { return g.gammavariate(1.0, 2.0); },
       [](double x) { return x >= 0.0 && std::isfinite(x); }},
      {"gammavariate large", [](RandomGenerator& g) { return g.gammavariate(3.0, 2.0); },
       [](double x) { return x > 0.0 && std::isfinite(x); }},
      {"gauss", [](RandomGenerator& g) { return g.gauss(0.0, 1.0); },
       [](double x) { return std::isfinite(x); }},
      {"betavariate", [](RandomGenerator& g) { return g.betavariate(2.0, 3.0); },
       [](double x) { return x >= 0.0 && x <= 1.0; }},
      {"paretovariate", [](RandomGenerator& g) { return g.paretovariate(1.5); },
       [](double x) { return x >= 1.0 && std::isfinite(x); }},
      {"weibullvariate", [](RandomGenerator& g) { return g.weibullvariate(2.0, 1.5); },
       [](double x) { return x >= 0.0 && std::isfinite(x); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new generator for each case keeps the counts separate and stops a kept gauss value from
    // carrying over.
    CountingTessel g;
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(c.in_range(c.draw(g))) << c.draw(g);
    EXPECT_GT(g.reals, 0);
    EXPECT_EQ(g.bit_draws, 0);
  }
}

TEST(DerivedRealDraws, GaussKeepsTheSecondValueUntilReseeded) {
  ScriptedGenerator g;
  g.reals = {0.25, 0.5};  // angle pi/2: the pair is (0, r)
  // The second real sets the radius, and at 0.5 it makes no difference whether u or 1 - u goes
  // into the logarithm.
  const double r = std::sqrt(-2.0 * std::log(0.5));
  // Compared with a tolerance because the cosine of a rounded pi/2 is not exactly zero.
  EXPECT_NEAR(g.gauss(0.0, 1.0), 0.0, 1e-12);
  // The value is kept unscaled, so this call's own mean and deviation apply to it.
  EXPECT_DOUBLE_EQ(g.gauss(10.0, 2.0), 10.0 + 2.0 * r);  // no draw: the kept value
  g.reals = {0.25, 0.5};
  g.gauss(0.0, 1.0);
  g.seed();
  g.reals = {0.0, 0.5};  // angle 0: the pair is (r, 0)
  EXPECT_DOUBLE_EQ(g.gauss(0.0, 1.0), r);
  // This is the check that proves the reseed dropped the kept value: that value was also r, so the
  // comparison above would pass either way, but using it would leave both reals undrawn.
  EXPECT_TRUE(g.reals.empty());
}

}  // namespace
}  // namespace quillon
