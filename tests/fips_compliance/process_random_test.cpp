// The process-wide random operations and generators before any FIPS switch
// (the switch itself is covered by fips_switch_test, in child processes).
#include "common_lib/fips/process_random.h"

#include <gtest/gtest.h>

#include "common_lib/fips/fips_random.h"
#include "common_lib/fips/standard_random.h"

namespace quillon {
namespace {

TEST(ProcessRandom, StartsWithAReproducibleDefaultGenerator) {
  namespace pr = process_random;
  EXPECT_NE(dynamic_cast<MersenneRandom*>(&pr::default_generator()), nullptr);
  pr::seed(99);
  const BigUint first = pr::getrandbits(100);
  const double second = pr::random();
  pr::seed(99);
  EXPECT_EQ(pr::getrandbits(100), first);
  EXPECT_EQ(pr::random(), second);

  const auto state = pr::getstate();
  const double next = pr::random();
  const double after = pr::random();
  pr::setstate(state);
  EXPECT_EQ(pr::random(), next);
  pr::setstate(state);
  pr::jumpahead(1);  // one engine output, the one random() above used
  EXPECT_EQ(pr::random(), after);
  EXPECT_THROW(pr::setstate("not a state"), std::invalid_argument);
}

TEST(ProcessRandom, SystemGradeGeneratorsDrawFromTheSystemAndHaveNoState) {
  auto generator = process_random::make_system_random();
  EXPECT_NE(dynamic_cast<SystemRandom*>(generator.get()), nullptr);
  EXPECT_THROW(generator->getstate(), NotImplementedError);
  bool top_bit_seen = false;
  for (int i = 0; i < 100; ++i) {
    const auto length = generator->getrandbits(65).bit_length();
    ASSERT_LE(length, 65u);
    top_bit_seen |= length == 65;
    const double x = generator->random();
    ASSERT_TRUE(x >= 0.0 && x < 1.0);
  }
  EXPECT_TRUE(top_bit_seen);
}

}  // namespace
}  // namespace quillon
