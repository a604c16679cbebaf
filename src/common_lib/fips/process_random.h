// The process-wide random operations, each bound to the same operation of the
// process's default generator, and the factory of system-grade generators.
// The process starts with a MersenneRandom default and SystemRandom as the
// system-grade type; the FIPS switch replaces both with TesselRandom for the
// rest of the process.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <utility>
#include <vector>

#include "common_lib/fips/random_generator.h"

namespace quillon::process_random {

RandomGenerator& default_generator();
// Makes generator the default for the rest of the process; it must live as
// long as the process.
void install_default_generator(RandomGenerator& generator);

// A new system-grade generator of the current type.
std::unique_ptr<RandomGenerator> make_system_random();
// From now on make_system_random gives TesselRandom instances.
void use_tessel_system_random();

void seed(std::optional<std::uint64_t> a = std::nullopt, double version = 2);
double random();
double uniform(double a, double b);
double triangular(double low = 0.0, double high = 1.0, std::optional<double> mode = {});
std::int64_t randint(std::int64_t a, std::int64_t b);
std::int64_t randrange(std::int64_t start, std::int64_t stop, std::int64_t step = 1);
double normalvariate(double mu, double sigma);
double lognormvariate(double mu, double sigma);
double expovariate(double lambd);
double vonmisesvariate(double mu, double kappa);
double gammavariate(double alpha, double beta);
double gauss(double mu, double sigma);
double betavariate(double alpha, double beta);
double paretovariate(double alpha);
double weibullvariate(double alpha, double beta);
RandomGenerator::State getstate();
void setstate(const RandomGenerator::State& state);
void jumpahead(std::uint64_t n);
BigUint getrandbits(std::int64_t k);

template <std::ranges::random_access_range R>
decltype(auto) choice(R&& seq) {
  return default_generator().choice(std::forward<R>(seq));
}

template <class T>
std::vector<T> sample(std::span<const T> population, std::size_t k) {
  return default_generator().sample(population, k);
}

template <std::ranges::random_access_range R>
void shuffle(R&& seq) {
  default_generator().shuffle(std::forward<R>(seq));
}

}  // namespace quillon::process_random
