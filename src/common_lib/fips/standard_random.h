/// The generators the process starts with, before the FIPS switch replaces
/// them: a seedable Mersenne Twister (the default generator) and the
/// system-grade generator that draws from the operating system.
/// @file
/// @brief MersenneRandom and SystemRandom, the generators a process starts with.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <random>

#include "common_lib/fips/random_generator.h"

namespace quillon {

/// Reproducible: equal seeds give equal sequences, and a saved state can be
/// restored. Seeded from the operating system when constructed.
/// Its draws, seed(), getstate() and setstate() may be called from several
/// threads at once (its engine is guarded by a lock).
class MersenneRandom : public RandomGenerator {
 public:
  /// Seeded from the operating system.
  MersenneRandom();

  /// A real number in [0, 1) from 53 bits of the engine.
  double random() override;
  /// The engine's state as text.
  State getstate() const override;
  /// Restores a state getstate() gave.
  /// @throws std::invalid_argument for a text that is no saved state.
  void setstate(const State& state) override;
  /// Skips n outputs of the engine.
  void jumpahead(std::uint64_t n) override;

 protected:
  /// k bits of the engine.
  BigUint draw_bits(std::int64_t k) override;
  /// Seeds the engine from a, or from the operating system without one.
  void reseed(std::optional<std::uint64_t> a, double version) override;

 private:
  mutable std::mutex lock_;
  std::mt19937_64 engine_;
};

/// Every bit from the operating system; cannot be seeded and has no state.
/// It has no state and may be used from several threads at once; getstate()
/// and setstate() throw NotImplementedError.
class SystemRandom : public RandomGenerator {
 public:
  /// A generator on the operating system's source.
  SystemRandom() = default;

  /// A real number in [0, 1) from 53 operating-system bits.
  double random() override;
  /// Throws NotImplementedError: the generator has no state.
  State getstate() const override;
  /// Throws NotImplementedError: the generator has no state.
  void setstate(const State& state) override;
  /// Does nothing.
  void jumpahead(std::uint64_t n) override;

 protected:
  /// k operating-system bits.
  BigUint draw_bits(std::int64_t k) override;
  /// Does nothing: the source cannot be seeded.
  void reseed(std::optional<std::uint64_t> a, double version) override;
};

}  // namespace quillon
