/// The general-purpose random generator: every draw it offers is built on two
/// primitives that a concrete generator supplies, a uniform real in [0, 1)
/// (random) and a draw of k random bits (getrandbits). Integer draws use only
/// the bit draw, real-valued distributions only the real draw.
/// @file
/// @brief RandomGenerator, the base of the library's random generators, and its failures.
///
/// Thread safety: the draws of one generator may be made from several threads at
/// once when its type says so (TesselRandom, MersenneRandom and SystemRandom do:
/// see each); gauss()'s cached second value is guarded by the base's own lock.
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

/// An argument of the wrong kind, such as a fractional bit count.
class WrongTypeError : public std::logic_error {
 public:
  /// The constructors of std::logic_error.
  using std::logic_error::logic_error;
};

/// A bit count no draw can satisfy: not a number, infinite, or more bits than
/// one draw may hold (MAX_RANDBITS).
class BitCountError : public std::overflow_error {
 public:
  /// The constructors of std::overflow_error.
  using std::overflow_error::overflow_error;
};

/// The most bits one draw may hold (256 MiB of random bytes): the largest
/// count a C int holds, as in the generators whose conventions this follows.
inline constexpr std::int64_t MAX_RANDBITS = INT_MAX;

/// An operation this generator does not offer.
class NotImplementedError : public std::logic_error {
 public:
  /// The constructors of std::logic_error.
  using std::logic_error::logic_error;
};

/// The general-purpose random generator: every draw is built on two primitives a
/// concrete generator supplies, a uniform real in [0, 1) (random()) and a draw of
/// k random bits (draw_bits()). Integer draws use only the bit draw,
/// real-valued distributions only the real draw.
///
/// Failures: an argument outside a draw's domain throws std::invalid_argument
/// (an empty range, a zero step or bound, a sample larger than its population,
/// non-positive gammavariate parameters); choice() of an empty sequence throws
/// std::out_of_range; a failing source throws its own error (OpenSslRandomError
/// for TesselRandom). Not copyable; owned by whoever made it.
class RandomGenerator {
 public:
  /// A saved generator state, opaque to callers.
  using State = std::string;

  /// Destroys the generator.
  virtual ~RandomGenerator() = default;
  /// Not copyable.
  RandomGenerator(const RandomGenerator&) = delete;
  /// Not copyable.
  RandomGenerator& operator=(const RandomGenerator&) = delete;

  /// Primitive: a real number in [0, 1).
  virtual double random() = 0;

  /// Primitive: a non-negative integer below 2**k. k must be greater than
  /// zero (std::invalid_argument) and whole (WrongTypeError); the sign is
  /// checked first. A count that is not a number, or above MAX_RANDBITS
  /// (infinity too), is a BitCountError.
  /// @throws std::invalid_argument when k is 0 or negative.
  /// @throws BitCountError when k is above MAX_RANDBITS.
  BigUint getrandbits(std::int64_t k);
  /// getrandbits() for a count given as a real number: it must be whole
  /// (WrongTypeError), positive (std::invalid_argument), a number and at most
  /// MAX_RANDBITS (BitCountError).
  template <std::floating_point F>
  BigUint getrandbits(F k) {
    if (std::isnan(k)) throw BitCountError("number of bits cannot be NaN");
    require_positive_bits(k > 0);
    if (std::trunc(k) != k) throw WrongTypeError("number of bits should be an integer");
    // Compared before the conversion: a count beyond int64 has no value there.
    if (k > static_cast<F>(MAX_RANDBITS)) throw_too_many_bits();
    return getrandbits(static_cast<std::int64_t>(k));
  }

  /// Reseeds from a value or, with none, from the generator's own source;
  /// version is passed on to the generator. Clears the cached Gaussian value.
  void seed(std::optional<std::uint64_t> a = std::nullopt, double version = 2);
  /// The generator's state, for setstate().
  /// @throws NotImplementedError for a generator without state.
  virtual State getstate() const = 0;
  /// Restores a state getstate() gave.
  /// @throws NotImplementedError for a generator without state.
  /// @throws std::invalid_argument for a text that is no saved state.
  virtual void setstate(const State& state) = 0;
  /// Moves the generator on by n draws (nothing, for one without state).
  virtual void jumpahead(std::uint64_t n) = 0;

  /// Integer draws, built on getrandbits.
  /// An integer in [0, n), n > 0, by rejection on bit_length(n) bits.
  /// @throws std::invalid_argument when n is 0.
  std::uint64_t randbelow(std::uint64_t n);
  /// An integer in [0, stop).
  /// @throws std::invalid_argument for an empty range.
  std::int64_t randrange(std::int64_t stop);
  /// An integer of start, start + step, ... below stop (above it for a negative step).
  /// @throws std::invalid_argument for a zero step or an empty range.
  std::int64_t randrange(std::int64_t start, std::int64_t stop, std::int64_t step = 1);
  /// An integer in [a, b].
  /// @throws std::invalid_argument when b < a.
  std::int64_t randint(std::int64_t a, std::int64_t b);

  /// A reference to a random element of seq.
  /// @throws std::out_of_range when seq is empty.
  template <std::ranges::random_access_range R>
  decltype(auto) choice(R&& seq) {
    const auto size = static_cast<std::uint64_t>(std::ranges::size(seq));
    if (size == 0) throw std::out_of_range("Cannot choose from an empty sequence");
    return std::ranges::begin(seq)[static_cast<std::ptrdiff_t>(randbelow(size))];
  }

  /// k distinct positions of the population, in selection order.
  /// @throws std::invalid_argument when k exceeds the population's size.
  template <class T>
  std::vector<T> sample(std::span<const T> population, std::size_t k) {
    std::vector<T> result;
    for (std::size_t index : sample_indices(population.size(), k)) {
      result.push_back(population[index]);
    }
    return result;
  }

  /// Shuffles seq in place (Fisher-Yates, on randbelow()).
  template <std::ranges::random_access_range R>
  void shuffle(R&& seq) {
    auto first = std::ranges::begin(seq);
    for (auto i = static_cast<std::uint64_t>(std::ranges::size(seq)); i > 1; --i) {
      const auto j = randbelow(i);
      std::ranges::iter_swap(first + static_cast<std::ptrdiff_t>(i - 1),
                             first + static_cast<std::ptrdiff_t>(j));
    }
  }

  /// Real-valued distributions, built on random.
  /// A real number between a and b.
  double uniform(double a, double b);
  /// The triangular distribution between low and high with that mode (their middle if none).
  double triangular(double low = 0.0, double high = 1.0, std::optional<double> mode = {});
  /// The normal distribution.
  double normalvariate(double mu, double sigma);
  /// The log-normal distribution (its logarithm normal with mu and sigma).
  double lognormvariate(double mu, double sigma);
  /// The exponential distribution with rate lambd.
  double expovariate(double lambd);
  /// The von Mises distribution: mean angle mu, concentration kappa.
  double vonmisesvariate(double mu, double kappa);
  /// The gamma distribution.
  /// @throws std::invalid_argument when alpha or beta is not above 0.
  double gammavariate(double alpha, double beta);
  /// The normal distribution, drawn in pairs (the second value is kept for the
  /// next call, under a lock).
  double gauss(double mu, double sigma);
  /// The beta distribution.
  double betavariate(double alpha, double beta);
  /// The Pareto distribution.
  double paretovariate(double alpha);
  /// The Weibull distribution.
  double weibullvariate(double alpha, double beta);

 protected:
  /// For derived types.
  RandomGenerator() = default;

  /// Primitive behind getrandbits; k is already checked (1 to MAX_RANDBITS).
  virtual BigUint draw_bits(std::int64_t k) = 0;
  /// Behind seed.
  virtual void reseed(std::optional<std::uint64_t> a, double version) = 0;

 private:
  static void require_positive_bits(bool positive);
  [[noreturn]] static void throw_too_many_bits();
  std::vector<std::size_t> sample_indices(std::size_t n, std::size_t k);

  std::mutex gauss_lock_;
  std::optional<double> gauss_next_;  // the second value of the last pair
};

}  // namespace quillon
