/*
 * Computes digests through OpenSSL, looking the algorithm up by name in compute. md5 and by_name
 * first check a process-wide flag, which refuse_non_approved sets and nothing here clears. The
 * fixed SHA functions skip that check, so sha256 still works when by_name refuses the same
 * algorithm.
 */
#include "common_lib/fips/digest.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "common_lib/fips/fips_compliance.h"
#include "common_lib/text/pytext.h"

namespace quillon::digest {

namespace {

std::atomic<bool> refusing{false};

void refuse_if_withdrawn() {
  // The acquire load pairs with the release store in refuse_non_approved, so a thread that sees
  // the flag also sees what was written before it.
  if (refusing.load(std::memory_order_acquire)) throw FipsNotSupportedException();
}

struct MdFree {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};

// Fetched on every call rather than cached: the FIPS switch changes which
// provider serves a name, and a cached object would keep the old one.
Digest compute(const std::string& name, std::string_view data) {
  std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(nullptr, name.c_str(), nullptr));
  // The fetch gives null for an unknown name and also for one that no provider serves under the
  // current default properties. Emptying the error queue keeps this failure from surfacing in a
  // later OpenSSL check.
  if (!md) {
    ERR_clear_error();
    throw std::invalid_argument("unsupported hash type " + name);
  }
  Digest out(static_cast<std::size_t>(EVP_MD_get_size(md.get())));
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, md.get(), nullptr) != 1) {
    ERR_clear_error();
    throw std::runtime_error("digest " + name + " failed");
  }
  out.resize(size);
  return out;
}

}  // namespace

Digest md5(std::string_view data) {
  refuse_if_withdrawn();
  return compute("MD5", data);
}

Digest sha1(std::string_view data) {
  return compute("SHA1", data);
}
Digest sha224(std::string_view data) {
  return compute("SHA2-224", data);
}
Digest sha256(std::string_view data) {
  return compute("SHA2-256", data);
}
Digest sha384(std::string_view data) {
  return compute("SHA2-384", data);
}
Digest sha512(std::string_view data) {
  return compute("SHA2-512", data);
}

Digest by_name(std::string_view name, std::string_view data) {
  refuse_if_withdrawn();
  return compute(std::string(name), data);
}

std::string hex(const Digest& digest) {
  return pytext::hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string sha256_hex(std::string_view data) {
  return hex(sha256(data));
}

void refuse_non_approved() {
  refusing.store(true, std::memory_order_release);
}

}  // namespace quillon::digest
