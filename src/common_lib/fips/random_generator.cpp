/*
 * Turns a generator's raw bits and reals into integer ranges, samples and distributions. Integer
 * draws go through randbelow, which rejects out-of-range values instead of reducing them, so no
 * result is favoured; randint bypasses it for the full 64-bit range only. Several distributions
 * loop until a candidate is accepted, so the number of random() calls per result varies. The only
 * state held here is the spare value of gauss, under its own lock.
 */
#include "common_lib/fips/random_generator.h"

#include <bit>
#include <cmath>
#include <numbers>
#include <string>

namespace quillon {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// About 1.7155, the scale of the ratio in normalvariate.
const double kNvMagic = 4.0 * std::exp(-0.5) / std::sqrt(2.0);
const double kLog4 = std::log(4.0);
const double kSgMagic = 1.0 + std::log(4.5);

std::string range_text(std::int64_t start, std::int64_t stop, std::int64_t step) {
  return "empty range for randrange() (" + std::to_string(start) + ", " + std::to_string(stop) +
         ", " + std::to_string(step) + ")";
}

}  // namespace

void RandomGenerator::require_positive_bits(bool positive) {
  if (!positive) throw std::invalid_argument("number of bits must be greater than zero");
}

void RandomGenerator::throw_too_many_bits() {
  throw BitCountError("number of bits too large (at most " + std::to_string(MAX_RANDBITS) + ")");
}

BigUint RandomGenerator::getrandbits(std::int64_t k) {
  require_positive_bits(k > 0);
  if (k > MAX_RANDBITS) throw_too_many_bits();
  return draw_bits(k);
}

void RandomGenerator::seed(std::optional<std::uint64_t> a, double version) {
  reseed(a, version);
  // Without this reset the first gauss() after seeding could return a value of the old sequence.
  std::lock_guard lock(gauss_lock_);
  gauss_next_.reset();
}

std::uint64_t RandomGenerator::randbelow(std::uint64_t n) {
  if (n == 0) throw std::invalid_argument("bound must be greater than zero");
  const auto bits = static_cast<std::int64_t>(std::bit_width(n));
  // For n = 5 three bits give 0 to 7, and 5, 6 and 7 are drawn again. At least half of the
  // possible values are accepted for any n, so the loop is short on average.
  std::uint64_t r = getrandbits(bits).to_u64();
  while (r >= n) r = getrandbits(bits).to_u64();
  return r;
}

std::int64_t RandomGenerator::randrange(std::int64_t stop) {
  return randrange(0, stop, 1);
}

std::int64_t RandomGenerator::randrange(std::int64_t start, std::int64_t stop, std::int64_t step) {
  if (step == 0) throw std::invalid_argument("zero step for randrange()");
  // Widths are taken in unsigned arithmetic so that the full 64-bit range
  // does not overflow.
  const auto ustart = static_cast<std::uint64_t>(start);
  const auto ustop = static_cast<std::uint64_t>(stop);
  std::uint64_t count = 0;
  if (step > 0 && start < stop) {
    const auto ustep = static_cast<std::uint64_t>(step);
    // Rounds up without overflow: start 0, stop 10, step 3 gives (10 - 0 - 1) / 3 + 1 = 4 values,
    // 0, 3, 6 and 9.
    count = (ustop - ustart - 1) / ustep + 1;
  } else if (step < 0 && start > stop) {
    // Negated after the conversion, because the most negative step has no positive counterpart in
    // int64.
    const std::uint64_t ustep = 0 - static_cast<std::uint64_t>(step);
    count = (ustart - ustop - 1) / ustep + 1;
  }
  if (count == 0) throw std::invalid_argument(range_text(start, stop, step));
  // A negative step works through wraparound modulo 2**64: from start 10 with step -3, a draw of 2
  // adds -6 and gives 4.
  const std::uint64_t offset = randbelow(count) * static_cast<std::uint64_t>(step);
  return static_cast<std::int64_t>(ustart + offset);
}

std::int64_t RandomGenerator::randint(std::int64_t a, std::int64_t b) {
  // Here b is below a, so b + 1 cannot overflow.
  if (b < a) throw std::invalid_argument(range_text(a, b + 1, 1));
  const std::uint64_t width = static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
  // The whole 64-bit range has 2**64 members, one more than a word holds.
  const std::uint64_t offset =
      width == UINT64_MAX ? getrandbits(64).to_u64() : randbelow(width + 1);
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + offset);
}

std::vector<std::size_t> RandomGenerator::sample_indices(std::size_t n, std::size_t k) {
  if (k > n) throw std::invalid_argument("Sample larger than population or is negative");
  std::vector<std::size_t> pool(n);
  for (std::size_t i = 0; i < n; ++i) pool[i] = i;
  std::vector<std::size_t> chosen(k);
  for (std::size_t i = 0; i < k; ++i) {
    // Positions 0 to n - i - 1 hold exactly the indices not chosen yet. With n = 5, drawing j = 1
    // first takes index 1 and moves 4 into its place, and the next draw covers four positions.
    const auto j = static_cast<std::size_t>(randbelow(n - i));
    chosen[i] = pool[j];
    pool[j] = pool[n - i - 1];  // the unchosen tail moves into the gap
  }
  return chosen;
}

double RandomGenerator::uniform(double a, double b) {
  return a + (b - a) * random();
}

double RandomGenerator::triangular(double low, double high, std::optional<double> mode) {
  // Drawn before the check for equal bounds, so even that case uses up one real.
  double u = random();
  if (high == low) return low;
  double c = mode ? (*mode - low) / (high - low) : 0.5;
  // Right of the mode the draw is mirrored and measured down from high. For 0, 10 and mode 2, c is
  // 0.2; u = 0.5 becomes 0.5 with c = 0.8, giving 10 - 10 * sqrt(0.4), about 3.68.
  if (u > c) {
    u = 1.0 - u;
    c = 1.0 - c;
    std::swap(low, high);
  }
  return low + (high - low) * std::sqrt(u * c);
}

// Kinderman and Monahan's ratio-of-uniforms method.
double RandomGenerator::normalvariate(double mu, double sigma) {
  double z = 0.0;
  for (;;) {
    const double u1 = random();
    // Lies in (0, 1], which keeps the division and the logarithm below finite.
    const double u2 = 1.0 - random();
    z = kNvMagic * (u1 - 0.5) / u2;
    if (z * z / 4.0 <= -std::log(u2)) break;
  }
  return mu + z * sigma;
}

double RandomGenerator::lognormvariate(double mu, double sigma) {
  return std::exp(normalvariate(mu, sigma));
}

double RandomGenerator::expovariate(double lambd) {
  return -std::log(1.0 - random()) / lambd;
}

// Best and Fisher's algorithm; the result lies in [0, 2*pi).
double RandomGenerator::vonmisesvariate(double mu, double kappa) {
  // With almost no concentration every angle is equally likely, and 0.5 / kappa would grow without
  // bound.
  if (kappa <= 1e-6) return kTwoPi * random();
  const double s = 0.5 / kappa;
  const double r = s + std::sqrt(1.0 + s * s);
  double z = 0.0;
  for (;;) {
    z = std::cos(std::numbers::pi * random());
    const double d = z / (r + z);
    const double u2 = random();
    if (u2 < 1.0 - d * d || u2 <= (1.0 - d) * std::exp(d)) break;
  }
  const double q = 1.0 / r;
  const double f = (q + z) / (1.0 + q * z);
  const double theta = random() > 0.5 ? mu + std::acos(f) : mu - std::acos(f);
  // fmod keeps the sign of theta, so an angle of -1 stays -1 and is lifted to about 5.28 below.
  const double wrapped = std::fmod(theta, kTwoPi);
  return wrapped < 0.0 ? wrapped + kTwoPi : wrapped;
}

// Cheng's method for alpha > 1, the exponential for alpha == 1, and
// Ahrens and Dieter's GS algorithm below.
double RandomGenerator::gammavariate(double alpha, double beta) {
  if (alpha <= 0.0 || beta <= 0.0) {
    throw std::invalid_argument("gammavariate: alpha and beta must be > 0.0");
  }
  if (alpha > 1.0) {
    const double ainv = std::sqrt(2.0 * alpha - 1.0);
    const double bbb = alpha - kLog4;
    const double ccc = alpha + ainv;
    for (;;) {
      const double u1 = random();
      // Draws next to 0 or 1 are discarded so that the logarithm of u1 / (1 - u1) stays finite.
      if (!(1e-7 < u1 && u1 < 0.9999999)) continue;
      const double u2 = 1.0 - random();
      const double v = std::log(u1 / (1.0 - u1)) / ainv;
      const double x = alpha * std::exp(v);
      const double z = u1 * u1 * u2;
      const double r = bbb + ccc * v - x;
      // The first test is a cheap bound that accepts many candidates without computing log(z).
      if (r + kSgMagic - 4.5 * z >= 0.0 || r >= std::log(z)) return x * beta;
    }
  }
  if (alpha == 1.0) return -std::log(1.0 - random()) * beta;
  for (;;) {
    // b exceeds 1, and p falls in [0, b): up to 1 it picks the power-law part near zero, above 1
    // the exponential tail, each with its own acceptance test below.
    const double b = (std::numbers::e + alpha) / std::numbers::e;
    const double p = b * random();
    const double x = p <= 1.0 ? std::pow(p, 1.0 / alpha) : -std::log((b - p) / alpha);
    const double u1 = random();
    if (p > 1.0 ? u1 <= std::pow(x, alpha - 1.0) : u1 <= std::exp(-x)) return x * beta;
  }
}

// Box-Muller: each pair of real draws gives two values; the second is kept
// for the next call.
double RandomGenerator::gauss(double mu, double sigma) {
  std::optional<double> z;
  {
    std::lock_guard lock(gauss_lock_);
    // Swapping takes the spare and empties the cache in one locked step, so two threads cannot
    // return the same one. The lock is released before random() runs.
    z.swap(gauss_next_);
  }
  if (!z) {
    const double x2pi = random() * kTwoPi;
    const double g2rad = std::sqrt(-2.0 * std::log(1.0 - random()));
    z = std::cos(x2pi) * g2rad;
    std::lock_guard lock(gauss_lock_);
    // Stored unscaled, so the next call applies its own mu and sigma to it.
    gauss_next_ = std::sin(x2pi) * g2rad;
  }
  return mu + *z * sigma;
}

double RandomGenerator::betavariate(double alpha, double beta) {
  const double y = gammavariate(alpha, 1.0);
  // A zero y returns at once, which avoids 0 / 0 should the second draw be zero too.
  return y == 0.0 ? 0.0 : y / (y + gammavariate(beta, 1.0));
}

double RandomGenerator::paretovariate(double alpha) {
  const double u = 1.0 - random();
  return std::pow(u, -1.0 / alpha);
}

double RandomGenerator::weibullvariate(double alpha, double beta) {
  const double u = 1.0 - random();
  return alpha * std::pow(-std::log(u), 1.0 / beta);
}

}  // namespace quillon
