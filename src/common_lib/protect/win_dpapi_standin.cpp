// A development stand-in for DPAPI on machines without Windows. It keeps the
// contract the client and the local service rely on: a blob opens only with
// this machine's secret and the same entropy, every blob carries fresh
// randomness, and a damaged or cut blob or another entropy fails with error
// 13, the code DPAPI reports.
//
// The machine secret is 32 random bytes in a file readable by its owner only:
// $QUILLON_DPAPI_STANDIN_SECRET_FILE when set, otherwise
// "dpapi_standin_machine_secret" in the application data folder. It is
// created on first use.
//
// Blob layout (all of it before the ciphertext is authenticated):
//   "QDPS" | flags u32le | salt 16 | iv 12 | description size u32le |
//   description (UTF-16LE) | AES-256-GCM ciphertext | tag 16
// The key is HKDF-SHA256 of the machine secret with the salt, and with the
// entropy in the info, so another entropy gives another key.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "common_lib/config/common_params.h"
#include "common_lib/protect/secret_file.h"
#include "common_lib/protect/win_dpapi.h"

namespace quillon::standin {

using win_dpapi::DATA_BLOB;

namespace {

constexpr std::string_view MAGIC = "QDPS";
constexpr std::size_t SALT_SIZE = 16;
constexpr std::size_t IV_SIZE = 12;
constexpr std::size_t TAG_SIZE = 16;
constexpr std::size_t KEY_SIZE = 32;
constexpr std::size_t MACHINE_SECRET_SIZE = 32;
constexpr std::size_t FIXED_HEADER = 4 + 4 + SALT_SIZE + IV_SIZE + 4;
constexpr std::string_view KDF_LABEL = "quillon dpapi stand-in v1";

thread_local std::uint32_t last_error = 0;

// A failure the way the Windows call reports it: FALSE and a last-error code.
bool fail(std::uint32_t code) {
  last_error = code;
  return false;
}

class Wiped {
 public:
  explicit Wiped(std::size_t size) : bytes_(size, '\0') {}
  explicit Wiped(std::string bytes) : bytes_(std::move(bytes)) {}
  ~Wiped() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  std::string& get() { return bytes_; }
  unsigned char* data() { return reinterpret_cast<unsigned char*>(bytes_.data()); }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::string bytes_;
};

void put_u32le(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

std::uint32_t get_u32le(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

std::string_view view(const DATA_BLOB* blob) {
  if (blob == nullptr || blob->cbData == 0) return {};
  return {reinterpret_cast<const char*>(blob->pbData), blob->cbData};
}

const unsigned char* as_bytes(std::string_view bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

std::filesystem::path machine_secret_path() {
  if (const char* file = std::getenv("QUILLON_DPAPI_STANDIN_SECRET_FILE"); file && *file) {
    return file;
  }
  return APPLICATION_DATA_SAVE_PATH() / "dpapi_standin_machine_secret";
}

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("the random source failed");
  }
  return bytes;
}

// Read on every call, never kept: the file is the machine's one copy.
std::string machine_secret() {
  const std::filesystem::path file = machine_secret_path();
  std::optional<std::string> secret = secret_file::read(file);
  if (!secret) {
    Wiped fresh(random_bytes(MACHINE_SECRET_SIZE));
    secret_file::create(file, fresh.get());
    secret = secret_file::read(file);
  }
  if (!secret || secret->size() != MACHINE_SECRET_SIZE) {
    if (secret) OPENSSL_cleanse(secret->data(), secret->size());
    throw std::runtime_error("the DPAPI stand-in machine secret is damaged");
  }
  return std::move(*secret);
}

const EVP_KDF* hkdf() {
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) throw std::runtime_error("HKDF is not available");
  return kdf;
}

const EVP_CIPHER* aes256gcm() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (cipher == nullptr) throw std::runtime_error("AES-GCM is not available");
  return cipher;
}

void derive_key(std::string_view salt, std::string_view entropy, Wiped& key) {
  Wiped secret(machine_secret());
  std::string info(KDF_LABEL);
  put_u32le(info, static_cast<std::uint32_t>(entropy.size()));
  info.append(entropy);
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(
      EVP_KDF_CTX_new(const_cast<EVP_KDF*>(hkdf())), &EVP_KDF_CTX_free);
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, secret.data(), secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()),
                                        salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end()};
  if (ctx == nullptr || EVP_KDF_derive(ctx.get(), key.data(), key.size(), params) != 1) {
    throw std::runtime_error("key derivation failed");
  }
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Runs AES-256-GCM over data with header as associated data. When opening,
// tag holds the expected tag and false means it did not verify.
bool run_gcm(bool sealing, Wiped& key, std::string_view iv, std::string_view header,
             std::string_view data, unsigned char* out, std::string& tag) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int written = 0;
  std::array<unsigned char, 16> tail{};
  const int enc = sealing ? 1 : 0;
  bool ok =
      ctx != nullptr &&
      EVP_CipherInit_ex2(ctx.get(), aes256gcm(), key.data(), as_bytes(iv), enc, nullptr) == 1 &&
      EVP_CipherUpdate(ctx.get(), nullptr, &written, as_bytes(header),
                       static_cast<int>(header.size())) == 1 &&
      (data.empty() || EVP_CipherUpdate(ctx.get(), out, &written, as_bytes(data),
                                        static_cast<int>(data.size())) == 1);
  if (ok && !sealing) {
    ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_SIZE, tag.data()) == 1;
  }
  ok = ok && EVP_CipherFinal_ex(ctx.get(), tail.data(), &written) == 1;
  if (ok && sealing) {
    tag.assign(TAG_SIZE, '\0');
    ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_SIZE, tag.data()) == 1;
  }
  return ok;
}

// The output buffer belongs to the caller, who releases it with LocalFree.
bool hand_out(std::string_view bytes, DATA_BLOB* out) {
  auto* memory = static_cast<std::uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
  if (memory == nullptr) return fail(8);  // ERROR_NOT_ENOUGH_MEMORY
  if (!bytes.empty()) std::memcpy(memory, bytes.data(), bytes.size());
  out->cbData = static_cast<std::uint32_t>(bytes.size());
  out->pbData = memory;
  return true;
}

}  // namespace

std::uint32_t GetLastError() {
  return last_error;
}

void LocalFree(void* memory) {
  std::free(memory);
}

bool CryptProtectData(const DATA_BLOB* data_in, std::u16string_view description,
                      const DATA_BLOB* entropy, std::uint32_t flags, DATA_BLOB* data_out) {
  constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
  if (data_in == nullptr || data_out == nullptr) return fail(ERROR_INVALID_PARAMETER);
  const std::string_view plaintext = view(data_in);
  std::string blob(MAGIC);
  put_u32le(blob, flags);
  blob += random_bytes(SALT_SIZE + IV_SIZE);
  put_u32le(blob, static_cast<std::uint32_t>(description.size() * 2));
  for (const char16_t c : description) {
    blob.push_back(static_cast<char>(c & 0xff));
    blob.push_back(static_cast<char>(c >> 8));
  }
  const std::string header = blob;
  const std::string_view salt = std::string_view(header).substr(8, SALT_SIZE);
  const std::string_view iv = std::string_view(header).substr(8 + SALT_SIZE, IV_SIZE);
  Wiped key(KEY_SIZE);
  derive_key(salt, view(entropy), key);
  blob.resize(header.size() + plaintext.size());
  std::string tag;
  if (!run_gcm(true, key, iv, header, plaintext,
               reinterpret_cast<unsigned char*>(blob.data() + header.size()), tag)) {
    return fail(win_dpapi::DPAPI_ERROR_INVALID_DATA);
  }
  blob += tag;
  return hand_out(blob, data_out);
}

bool CryptUnprotectData(const DATA_BLOB* data_in, const DATA_BLOB* entropy, std::uint32_t flags,
                        DATA_BLOB* data_out) {
  static_cast<void>(flags);  // the scope is read from the blob, as DPAPI does
  const std::string_view blob = view(data_in);
  if (blob.size() < FIXED_HEADER + TAG_SIZE || blob.substr(0, 4) != MAGIC) {
    return fail(win_dpapi::DPAPI_ERROR_INVALID_DATA);
  }
  const std::uint32_t description_size = get_u32le(blob.substr(FIXED_HEADER - 4));
  if (description_size > blob.size() - FIXED_HEADER - TAG_SIZE) {
    return fail(win_dpapi::DPAPI_ERROR_INVALID_DATA);
  }
  const std::size_t header_size = FIXED_HEADER + description_size;
  const std::string_view header = blob.substr(0, header_size);
  const std::string_view ciphertext =
      blob.substr(header_size, blob.size() - header_size - TAG_SIZE);
  std::string tag(blob.substr(blob.size() - TAG_SIZE));
  Wiped key(KEY_SIZE);
  derive_key(header.substr(8, SALT_SIZE), view(entropy), key);
  Wiped plaintext(ciphertext.size());
  if (!run_gcm(false, key, header.substr(8 + SALT_SIZE, IV_SIZE), header, ciphertext,
               plaintext.data(), tag)) {
    return fail(win_dpapi::DPAPI_ERROR_INVALID_DATA);
  }
  return hand_out(plaintext.get(), data_out);
}

// Messages of the Windows codes the stand-in reports.
class Win32ErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "win32"; }
  std::string message(int code) const override {
    switch (code) {
      case 8:
        return "Not enough memory resources are available to process this command.";
      case 13:
        return "The data is invalid.";
      case 87:
        return "The parameter is incorrect.";
      default:
        return "Windows error " + std::to_string(code);
    }
  }
};

}  // namespace quillon::standin

namespace quillon::win_dpapi {

namespace {

// An input blob over an exact copy of the input, cleansed afterwards.
class InputBlob {
 public:
  explicit InputBlob(std::string_view bytes) : copy_(bytes) {
    blob_.cbData = static_cast<std::uint32_t>(copy_.size());
    blob_.pbData = reinterpret_cast<std::uint8_t*>(copy_.data());
  }
  ~InputBlob() { OPENSSL_cleanse(copy_.data(), copy_.size()); }
  InputBlob(const InputBlob&) = delete;
  InputBlob& operator=(const InputBlob&) = delete;
  DATA_BLOB* get() { return &blob_; }

 private:
  std::string copy_;
  DATA_BLOB blob_{};
};

[[noreturn]] void raise_last_error() {
  const std::uint32_t code = standin::GetLastError();
  throw std::system_error(static_cast<int>(code), dpapi_error_category());
}

void check_size(std::string_view bytes) {
  if (bytes.size() > UINT32_MAX) throw std::system_error(87, dpapi_error_category());
}

}  // namespace

std::string getData(DATA_BLOB& blobOut) {
  struct Release {
    DATA_BLOB& blob;
    ~Release() {
      if (blob.pbData == nullptr) return;
      OPENSSL_cleanse(blob.pbData, blob.cbData);
      standin::LocalFree(blob.pbData);
      blob.pbData = nullptr;
    }
  } release{blobOut};
  return std::string(reinterpret_cast<const char*>(blobOut.pbData), blobOut.cbData);
}

std::string Win32CryptProtectData(std::string_view plainText, std::string_view entropy,
                                  std::string_view level) {
  check_size(plainText);
  check_size(entropy);
  InputBlob in(plainText);
  InputBlob entropy_blob(entropy);
  DATA_BLOB out;
  if (!standin::CryptProtectData(in.get(), DESCRIPTION,
                                 entropy.empty() ? nullptr : entropy_blob.get(),
                                 protect_flags(level), &out)) {
    raise_last_error();
  }
  return getData(out);
}

std::string Win32CryptUnprotectData(std::string_view cipherText, std::string_view entropy) {
  check_size(cipherText);
  check_size(entropy);
  InputBlob in(cipherText);
  InputBlob entropy_blob(entropy);
  DATA_BLOB out;
  if (!standin::CryptUnprotectData(in.get(), entropy_blob.get(), UNPROTECT_FLAGS, &out)) {
    raise_last_error();
  }
  return getData(out);
}

const std::error_category& dpapi_error_category() {
  static const standin::Win32ErrorCategory category;
  return category;
}

}  // namespace quillon::win_dpapi
