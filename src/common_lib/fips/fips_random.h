/// The OpenSSL random source: a generator whose every bit comes from
/// OpenSSL's generator (RAND_bytes) at the moment of the call. It has no state
/// of its own (apart from the base's cached Gaussian value) and buffers
/// nothing, so one instance serves every thread without a lock.
/// @file
/// @brief TesselRandom, the generator on OpenSSL's random source.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>

#include "common_lib/fips/random_generator.h"

namespace quillon {

/// Bits in one real draw, and the weight of its lowest bit.
inline constexpr int BPF = 53;
/// The weight of the lowest bit of a real draw (2 to the power -53).
inline constexpr double RECIP_BPF = 0x1p-53;

/// OpenSSL's generator failed; no other source is used in its place.
class OpenSslRandomError : public std::runtime_error {
 public:
  /// The constructors of std::runtime_error.
  using std::runtime_error::runtime_error;
};

/// The OpenSSL random source: every bit comes from OpenSSL's generator
/// (RAND_bytes) at the moment of the call. It has no state of its own and
/// buffers nothing, so one instance serves every thread at once without a lock.
/// A failing RAND_bytes throws OpenSslRandomError; no other source is used in
/// its place. getstate() and setstate() throw NotImplementedError.
class TesselRandom : public RandomGenerator {
 public:
  /// Where bytes come from, in the shape of RAND_bytes: fills n bytes and
  /// returns 1 on success.
  using ByteSource = std::function<int(unsigned char* buf, int n)>;

  /// Draws from RAND_bytes; seeds once (32 operating-system bytes, estimate 2).
  TesselRandom();
  /// Draws from another source with RAND_bytes' contract, so that tests can
  /// check how bytes become numbers.
  explicit TesselRandom(ByteSource source);

  /// 7 bytes, most significant first, shifted right by 3: a multiple of
  /// RECIP_BPF in [0, 1 - RECIP_BPF].
  /// @throws OpenSslRandomError when the source fails.
  double random() override;
  /// Throws NotImplementedError: the generator has no state.
  State getstate() const override;
  /// Throws NotImplementedError: the generator has no state.
  void setstate(const State& state) override;
  /// Does nothing: the generator has no state.
  void jumpahead(std::uint64_t n) override;

 protected:
  /// (k + 7) / 8 bytes, most significant first, shifted right by 8n - k.
  BigUint draw_bits(std::int64_t k) override;
  /// Ignores a: mixes 32 fresh operating-system bytes into OpenSSL's pool
  /// with version as the entropy estimate in bytes.
  /// @throws OpenSslRandomError when OpenSSL refuses the bytes.
  void reseed(std::optional<std::uint64_t> a, double version) override;

 private:
  void fill(unsigned char* buf, int n) const;

  ByteSource source_;
};

/// The process-wide instance, created (and so seeded) on first use.
/// Thread-safe (initialised once, whichever thread comes first).
TesselRandom& tessel_random();

}  // namespace quillon
