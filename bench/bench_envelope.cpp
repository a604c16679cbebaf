// Seal + open of the secret envelope at 16 B, 1 KiB and 1 MiB, beside the
// same zlib compression and the same AES-GCM alone, to show how far the
// envelope is from the cost of its parts.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <memory>
#include <string>

#include "common_lib/base/qx_client_params.h"
#include "common_lib/protect/encription_lib.h"

namespace {

using quillon::encription_lib::CipherGCM;

// Sixteen characters, the key length AES-128 takes; the envelope and the bare cipher share it.
const std::string KEY = "0123456789ABCDEF";

// Text-like data: compressible, but not trivially.
std::string sample(std::size_t size) {
  std::string out;
  // The fixed seed makes the text repeat from run to run, so all three benchmarks work on the same
  // bytes at a given size.
  unsigned state = 12345;
  while (out.size() < size) {
    // Unsigned overflow wraps by definition. The low bits of such a generator repeat quickly, so
    // the number comes from bit 16 up: the first state is 3554416254, shifted 54236, giving
    // "token-236 ".
    state = state * 1103515245U + 12345U;
    out += "token-" + std::to_string((state >> 16) % 1000) + " ";
  }
  // The last piece may overshoot: for 16 bytes, two pieces make 18 to 20, cut back to 16.
  out.resize(size);
  return out;
}

void BM_EnvelopeSealOpen(benchmark::State& state) {
  const std::string data = sample(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const std::string text = CipherGCM::encrypt(data, KEY, quillon::AAD);
    benchmark::DoNotOptimize(CipherGCM::decrypt(text, KEY));
  }
  // Counts the plain bytes once per round trip, as the other two benchmarks do, so the rates
  // compare directly.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// zlib alone, one stream kept and reset, as cheap as zlib gets.
void BM_ZlibAlone(benchmark::State& state) {
  const std::string data = sample(static_cast<std::size_t>(state.range(0)));
  z_stream deflater{};
  z_stream inflater{};
  deflateInit(&deflater, 6);
  inflateInit(&inflater);
  // The worst-case size lets a single Z_FINISH call complete even where small input grows.
  std::string packed(deflateBound(&deflater, data.size()), '\0');
  std::string unpacked(data.size(), '\0');
  for (auto _ : state) {
    // Reset keeps the stream's memory but zeroes total_out, which below must be this round's
    // packed length alone.
    deflateReset(&deflater);
    deflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    deflater.avail_in = static_cast<uInt>(data.size());
    deflater.next_out = reinterpret_cast<Bytef*>(packed.data());
    deflater.avail_out = static_cast<uInt>(packed.size());
    deflate(&deflater, Z_FINISH);
    inflateReset(&inflater);
    inflater.next_in = reinterpret_cast<Bytef*>(packed.data());
    inflater.avail_in = static_cast<uInt>(deflater.total_out);
    inflater.next_out = reinterpret_cast<Bytef*>(unpacked.data());
    inflater.avail_out = static_cast<uInt>(unpacked.size());
    benchmark::DoNotOptimize(inflate(&inflater, Z_FINISH));
  }
  deflateEnd(&deflater);
  inflateEnd(&inflater);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// AES-128-GCM alone with a 16-byte nonce, the cipher fetched once.
void BM_AesGcmAlone(benchmark::State& state) {
  const std::string data = sample(static_cast<std::size_t>(state.range(0)));
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  const auto* key = reinterpret_cast<const unsigned char*>(KEY.data());
  const auto* aad = reinterpret_cast<const unsigned char*>(quillon::AAD.data());
  unsigned char nonce[16];
  unsigned char tag[16];
  std::string sealed(data.size(), '\0');
  std::string opened(data.size(), '\0');
  int n = 0;
  for (auto _ : state) {
    RAND_bytes(nonce, 8);
    for (const int enc : {1, 0}) {
      std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                          &EVP_CIPHER_CTX_free);
      // Only the cipher is set here: the nonce length must change from GCM's default of 12 before
      // the nonce itself is given.
      EVP_CipherInit_ex2(ctx.get(), cipher, nullptr, nullptr, enc, nullptr);
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 16, nullptr);
      EVP_CipherInit_ex2(ctx.get(), nullptr, key, nonce, enc, nullptr);
      // A null output marks the bytes as associated data; both directions must feed the same ones
      // or the tag will not match.
      EVP_CipherUpdate(ctx.get(), nullptr, &n, aad, static_cast<int>(quillon::AAD.size()));
      const std::string& in = enc ? data : sealed;
      std::string& out = enc ? sealed : opened;
      EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                       reinterpret_cast<const unsigned char*>(in.data()),
                       static_cast<int>(in.size()));
      // Opening needs the expected tag before the final call, which verifies it; sealing can read
      // the tag only after that call.
      if (!enc) EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag);
      EVP_CipherFinal_ex(ctx.get(), tag, &n);
      if (enc) EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag);
    }
    benchmark::DoNotOptimize(opened.data());
  }
  EVP_CIPHER_free(cipher);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

// The argument is the plaintext size in bytes, read back as range(0); 1 << 20 is 1 MiB.
BENCHMARK(BM_EnvelopeSealOpen)->Arg(16)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_ZlibAlone)->Arg(16)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_AesGcmAlone)->Arg(16)->Arg(1024)->Arg(1 << 20);

BENCHMARK_MAIN();
