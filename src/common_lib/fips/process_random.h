/// The process-wide random operations, each bound to the same operation of the
/// process's default generator, and the factory of system-grade generators.
/// The process starts with a MersenneRandom default and SystemRandom as the
/// system-grade type; the FIPS switch replaces both with TesselRandom for the
/// rest of the process.
/// @file
/// @brief The process-wide random operations on the process's default generator.
///
/// Thread safety: every call may be made from any thread; the default generator
/// and the system-grade type are switched atomically, and each operation is as
/// thread-safe as the generator it runs on (all of the library's are).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <utility>
#include <vector>

#include "common_lib/fips/random_generator.h"

/// The process-wide random operations.
namespace quillon::process_random {

/// The process's default generator: a MersenneRandom until
/// install_default_generator() (the FIPS switch installs tessel_random()).
RandomGenerator& default_generator();
/// Makes generator the default for the rest of the process; it must live as
/// long as the process.
void install_default_generator(RandomGenerator& generator);

/// A new system-grade generator of the current type.
std::unique_ptr<RandomGenerator> make_system_random();
/// From now on make_system_random gives TesselRandom instances.
void use_tessel_system_random();

/// RandomGenerator::seed() of the default generator.
void seed(std::optional<std::uint64_t> a = std::nullopt, double version = 2);
/// RandomGenerator::random() of the default generator.
double random();
/// RandomGenerator::uniform() of the default generator.
double uniform(double a, double b);
/// RandomGenerator::triangular() of the default generator.
double triangular(double low = 0.0, double high = 1.0, std::optional<double> mode = {});
/// RandomGenerator::randint() of the default generator.
std::int64_t randint(std::int64_t a, std::int64_t b);
/// RandomGenerator::randrange() of the default generator.
std::int64_t randrange(std::int64_t start, std::int64_t stop, std::int64_t step = 1);
/// RandomGenerator::normalvariate() of the default generator.
double normalvariate(double mu, double sigma);
/// RandomGenerator::lognormvariate() of the default generator.
double lognormvariate(double mu, double sigma);
/// RandomGenerator::expovariate() of the default generator.
double expovariate(double lambd);
/// RandomGenerator::vonmisesvariate() of the default generator.
double vonmisesvariate(double mu, double kappa);
/// RandomGenerator::gammavariate() of the default generator.
double gammavariate(double alpha, double beta);
/// RandomGenerator::gauss() of the default generator.
double gauss(double mu, double sigma);
/// RandomGenerator::betavariate() of the default generator.
double betavariate(double alpha, double beta);
/// RandomGenerator::paretovariate() of the default generator.
double paretovariate(double alpha);
/// RandomGenerator::weibullvariate() of the default generator.
double weibullvariate(double alpha, double beta);
/// RandomGenerator::getstate() of the default generator.
RandomGenerator::State getstate();
/// RandomGenerator::setstate() of the default generator.
void setstate(const RandomGenerator::State& state);
/// RandomGenerator::jumpahead() of the default generator.
void jumpahead(std::uint64_t n);
/// RandomGenerator::getrandbits() of the default generator.
BigUint getrandbits(std::int64_t k);

/// RandomGenerator::choice() of the default generator.
template <std::ranges::random_access_range R>
decltype(auto) choice(R&& seq) {
  return default_generator().choice(std::forward<R>(seq));
}

/// RandomGenerator::sample() of the default generator.
template <class T>
std::vector<T> sample(std::span<const T> population, std::size_t k) {
  return default_generator().sample(population, k);
}

/// RandomGenerator::shuffle() of the default generator.
template <std::ranges::random_access_range R>
void shuffle(R&& seq) {
  default_generator().shuffle(std::forward<R>(seq));
}

}  // namespace quillon::process_random
