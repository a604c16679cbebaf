/*
 * Keeps one process-wide generator pointer and one flag, and routes the random operations through
 * the pointer. Each operation asks default_generator() afresh, so an installed generator takes
 * effect from the next call on, while a reference obtained earlier still leads to the previous
 * one. The flag affects only system-grade generators made after it is set.
 */
#include "common_lib/fips/process_random.h"

#include <atomic>

#include "common_lib/fips/fips_random.h"
#include "common_lib/fips/standard_random.h"

namespace quillon::process_random {

namespace {

// Built on the first call that finds nothing installed, and only once even when threads race; its
// constructor seeds from the operating system, so that call can throw.
RandomGenerator& initial_generator() {
  static MersenneRandom generator;
  return generator;
}

// Null means nothing has been installed yet; the pointer does not own its generator.
std::atomic<RandomGenerator*> installed{nullptr};
std::atomic<bool> tessel_system_random{false};

}  // namespace

RandomGenerator& default_generator() {
  // The acquire pairs with the release store in install_default_generator, so a thread that sees
  // the pointer also sees the finished generator.
  RandomGenerator* generator = installed.load(std::memory_order_acquire);
  return generator != nullptr ? *generator : initial_generator();
}

void install_default_generator(RandomGenerator& generator) {
  installed.store(&generator, std::memory_order_release);
}

std::unique_ptr<RandomGenerator> make_system_random() {
  if (tessel_system_random.load(std::memory_order_acquire)) {
    return std::make_unique<TesselRandom>();
  }
  return std::make_unique<SystemRandom>();
}

void use_tessel_system_random() {
  tessel_system_random.store(true, std::memory_order_release);
}

void seed(std::optional<std::uint64_t> a, double version) {
  default_generator().seed(a, version);
}
double random() {
  return default_generator().random();
}
double uniform(double a, double b) {
  return default_generator().uniform(a, b);
}
double triangular(double low, double high, std::optional<double> mode) {
  return default_generator().triangular(low, high, mode);
}
std::int64_t randint(std::int64_t a, std::int64_t b) {
  return default_generator().randint(a, b);
}
std::int64_t randrange(std::int64_t start, std::int64_t stop, std::int64_t step) {
  return default_generator().randrange(start, stop, step);
}
double normalvariate(double mu, double sigma) {
  return default_generator().normalvariate(mu, sigma);
}
double lognormvariate(double mu, double sigma) {
  return default_generator().lognormvariate(mu, sigma);
}
double expovariate(double lambd) {
  return default_generator().expovariate(lambd);
}
double vonmisesvariate(double mu, double kappa) {
  return default_generator().vonmisesvariate(mu, kappa);
}
double gammavariate(double alpha, double beta) {
  return default_generator().gammavariate(alpha, beta);
}
double gauss(double mu, double sigma) {
  return default_generator().gauss(mu, sigma);
}
double betavariate(double alpha, double beta) {
  return default_generator().betavariate(alpha, beta);
}
double paretovariate(double alpha) {
  return default_generator().paretovariate(alpha);
}
double weibullvariate(double alpha, double beta) {
  return default_generator().weibullvariate(alpha, beta);
}
RandomGenerator::State getstate() {
  return default_generator().getstate();
}
// Goes to whichever generator is the default now, which need not be the one getstate read if a
// switch came in between.
void setstate(const RandomGenerator::State& state) {
  default_generator().setstate(state);
}
void jumpahead(std::uint64_t n) {
  default_generator().jumpahead(n);
}
BigUint getrandbits(std::int64_t k) {
  return default_generator().getrandbits(k);
}

}  // namespace quillon::process_random
