// The generators the process starts with, before the FIPS switch replaces
// them: a seedable Mersenne Twister (the default generator) and the
// system-grade generator that draws from the operating system.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <random>

#include "common_lib/fips/random_generator.h"

namespace quillon {

// Reproducible: equal seeds give equal sequences, and a saved state can be
// restored. Seeded from the operating system when constructed.
class MersenneRandom : public RandomGenerator {
 public:
  MersenneRandom();

  double random() override;
  State getstate() const override;
  void setstate(const State& state) override;
  // Skips n outputs of the engine.
  void jumpahead(std::uint64_t n) override;

 protected:
  BigUint draw_bits(std::int64_t k) override;
  void reseed(std::optional<std::uint64_t> a, double version) override;

 private:
  mutable std::mutex lock_;
  std::mt19937_64 engine_;
};

// Every bit from the operating system; cannot be seeded and has no state.
class SystemRandom : public RandomGenerator {
 public:
  SystemRandom() = default;

  double random() override;
  State getstate() const override;
  void setstate(const State& state) override;
  void jumpahead(std::uint64_t n) override;

 protected:
  BigUint draw_bits(std::int64_t k) override;
  void reseed(std::optional<std::uint64_t> a, double version) override;
};

}  // namespace quillon
