#include "gcm_sample.h"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common_lib/fips/digest.h"

namespace quillon::testing {

namespace {

using Bytes = std::vector<unsigned char>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const Bytes kKey(16, 0x2b);
// Sixteen bytes instead of GCM's default of 12, so the length has to be set explicitly.
const Bytes kIv = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const std::string kPlain = "registration token and proxy secret";

void check(int result, const char* step) {
  if (result != 1) throw std::runtime_error(std::string("AES-128-GCM ") + step + " failed");
}

// The order matters: choose the cipher, set the IV length, then supply key and IV, because the IV
// is read at the length in force at that moment.
CipherCtx start(bool seal, EVP_CIPHER* cipher) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  const int enc = seal ? 1 : 0;
  check(EVP_CipherInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr, enc), "init");
  check(
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kIv.size()), nullptr),
      "IV length");
  check(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, kKey.data(), kIv.data(), enc), "key");
  return ctx;
}

Bytes run(EVP_CIPHER_CTX* ctx, const Bytes& in) {
  Bytes out(in.size() + 16);
  int n = 0;
  int tail = 0;
  check(EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())), "update");
  check(EVP_CipherFinal_ex(ctx, out.data() + n, &tail), "final");
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

}  // namespace

std::string gcm_sample_seal() {
  // The null context means the library's default one, so the providers active in this process
  // decide which implementation is fetched.
  std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(
      EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr), &EVP_CIPHER_free);
  if (!cipher) throw std::runtime_error("AES-128-GCM unavailable");

  CipherCtx seal = start(true, cipher.get());
  Bytes sealed = run(seal.get(), Bytes(kPlain.begin(), kPlain.end()));
  std::array<unsigned char, 16> tag{};
  // The tag exists only once the final step inside run has finished.
  check(EVP_CIPHER_CTX_ctrl(seal.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data()), "tag");

  CipherCtx open = start(false, cipher.get());
  // The expected tag must be in place before run, whose final step fails if it does not match.
  check(EVP_CIPHER_CTX_ctrl(open.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()), "set tag");
  const Bytes opened = run(open.get(), sealed);
  if (std::string(opened.begin(), opened.end()) != kPlain) {
    throw std::runtime_error("AES-128-GCM round trip changed the text");
  }
  sealed.insert(sealed.end(), tag.begin(), tag.end());
  return digest::hex(digest::Digest(sealed.begin(), sealed.end()));
}

}  // namespace quillon::testing
