// The general-purpose random generator: every draw it offers is built on two
// primitives that a concrete generator supplies, a uniform real in [0, 1)
// (random) and a draw of k random bits (getrandbits). Integer draws use only
// the bit draw, real-valued distributions only the real draw.
#pragma once

#include <climits>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <optional>
#include <ranges>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common_lib/fips/big_uint.h"

namespace quillon {

// An argument of the wrong kind, such as a fractional bit count.
class WrongTypeError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// A bit count no draw can satisfy: not a number, infinite, or more bits than
// one draw may hold (MAX_RANDBITS).
class BitCountError : public std::overflow_error {
 public:
  using std::overflow_error::overflow_error;
};

// The most bits one draw may hold (256 MiB of random bytes): the largest
// count a C int holds, as in the generators whose conventions this follows.
inline constexpr std::int64_t MAX_RANDBITS = INT_MAX;

// An operation this generator does not offer.
class NotImplementedError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class RandomGenerator {
 public:
  // A saved generator state, opaque to callers.
  using State = std::string;

  virtual ~RandomGenerator() = default;
  RandomGenerator(const RandomGenerator&) = delete;
  RandomGenerator& operator=(const RandomGenerator&) = delete;

  // Primitive: a real number in [0, 1).
  virtual double random() = 0;

  // Primitive: a non-negative integer below 2**k. k must be greater than
  // zero (std::invalid_argument) and whole (WrongTypeError); the sign is
  // checked first. A count that is not a number, or above MAX_RANDBITS
  // (infinity too), is a BitCountError.
  BigUint getrandbits(std::int64_t k);
  template <std::floating_point F>
  BigUint getrandbits(F k) {
    if (std::isnan(k)) throw BitCountError("number of bits cannot be NaN");
    require_positive_bits(k > 0);
    if (std::trunc(k) != k) throw WrongTypeError("number of bits should be an integer");
    // Compared before the conversion: a count beyond int64 has no value there.
    if (k > static_cast<F>(MAX_RANDBITS)) throw_too_many_bits();
    return getrandbits(static_cast<std::int64_t>(k));
  }

  // Reseeds from a value or, with none, from the generator's own source;
  // version is passed on to the generator. Clears the cached Gaussian value.
  void seed(std::optional<std::uint64_t> a = std::nullopt, double version = 2);
  virtual State getstate() const = 0;
  virtual void setstate(const State& state) = 0;
  virtual void jumpahead(std::uint64_t n) = 0;

  // Integer draws, built on getrandbits.
  // An integer in [0, n), n > 0, by rejection on bit_length(n) bits.
  std::uint64_t randbelow(std::uint64_t n);
  std::int64_t randrange(std::int64_t stop);
  std::int64_t randrange(std::int64_t start, std::int64_t stop, std::int64_t step = 1);
  std::int64_t randint(std::int64_t a, std::int64_t b);

  template <std::ranges::random_access_range R>
  decltype(auto) choice(R&& seq) {
    const auto size = static_cast<std::uint64_t>(std::ranges::size(seq));
    if (size == 0) throw std::out_of_range("Cannot choose from an empty sequence");
    return std::ranges::begin(seq)[static_cast<std::ptrdiff_t>(randbelow(size))];
  }

  // k distinct positions of the population, in selection order.
  template <class T>
  std::vector<T> sample(std::span<const T> population, std::size_t k) {
    std::vector<T> result;
    for (std::size_t index : sample_indices(population.size(), k)) {
      result.push_back(population[index]);
    }
    return result;
  }

  template <std::ranges::random_access_range R>
  void shuffle(R&& seq) {
    auto first = std::ranges::begin(seq);
    for (auto i = static_cast<std::uint64_t>(std::ranges::size(seq)); i > 1; --i) {
      const auto j = randbelow(i);
      std::ranges::iter_swap(first + static_cast<std::ptrdiff_t>(i - 1),
                             first + static_cast<std::ptrdiff_t>(j));
    }
  }

  // Real-valued distributions, built on random.
  double uniform(double a, double b);
  double triangular(double low = 0.0, double high = 1.0, std::optional<double> mode = {});
  double normalvariate(double mu, double sigma);
  double lognormvariate(double mu, double sigma);
  double expovariate(double lambd);
  double vonmisesvariate(double mu, double kappa);
  double gammavariate(double alpha, double beta);
  double gauss(double mu, double sigma);
  double betavariate(double alpha, double beta);
  double paretovariate(double alpha);
  double weibullvariate(double alpha, double beta);

 protected:
  RandomGenerator() = default;

  // Primitive behind getrandbits; k is already checked (1 to MAX_RANDBITS).
  virtual BigUint draw_bits(std::int64_t k) = 0;
  // Behind seed.
  virtual void reseed(std::optional<std::uint64_t> a, double version) = 0;

 private:
  static void require_positive_bits(bool positive);
  [[noreturn]] static void throw_too_many_bits();
  std::vector<std::size_t> sample_indices(std::size_t n, std::size_t k);

  std::mutex gauss_lock_;
  std::optional<double> gauss_next_;  // the second value of the last pair
};

}  // namespace quillon
