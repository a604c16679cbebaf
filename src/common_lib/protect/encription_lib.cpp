#include "common_lib/protect/encription_lib.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common_lib/base/program_start_guard.h"
#include "common_lib/base/qx_client_params.h"
#include "common_lib/protect/keychainAPI.h"
#include "common_lib/text/base64.h"
#include "common_lib/text/pytext.h"

namespace quillon::encription_lib {

namespace {

// --- cleansing -------------------------------------------------------------------

void wipe(std::string& buffer) {
  OPENSSL_cleanse(buffer.data(), buffer.size());
}
void wipe(std::u32string& buffer) {
  OPENSSL_cleanse(buffer.data(), buffer.size() * sizeof(char32_t));
}
template <std::size_t N>
void wipe(std::array<char, N>& buffer) {
  OPENSSL_cleanse(buffer.data(), buffer.size());
}

// Cleanses a buffer that held a secret when the scope ends, however it ends.
template <typename Buffer>
class WipeOnExit {
 public:
  explicit WipeOnExit(Buffer& buffer) : buffer_(buffer) {}
  ~WipeOnExit() { wipe(buffer_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  Buffer& buffer_;
};

// Appends to a buffer that holds a secret; when it must grow, the old storage
// is cleansed before it is released, so no copy of the secret is left behind
// in freed memory.
void append_secret(std::string& buffer, const char* data, std::size_t size) {
  if (buffer.size() + size > buffer.capacity()) {
    std::string bigger;
    bigger.reserve(std::max(buffer.capacity() * 2, buffer.size() + size));
    bigger.assign(buffer);
    wipe(buffer);
    buffer.swap(bigger);
  }
  buffer.append(data, size);
}

// --- little-endian lengths ---------------------------------------------------------

void append_u32le(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

std::uint32_t read_u32le(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

std::uint32_t checked_length(std::size_t size) {
  if (size > UINT32_MAX) throw EnvelopeError("secret too large for the envelope");
  return static_cast<std::uint32_t>(size);
}

std::string bytes_record_header(std::size_t size) {
  std::string header(1, static_cast<char>(BYTES_RECORD | REFERENCE_FLAG));
  append_u32le(header, checked_length(size));
  return header;
}

bool is_type(unsigned char type, unsigned char kind) {
  return (type & ~REFERENCE_FLAG) == kind;
}

// Reads records from the front of a byte string.
class RecordReader {
 public:
  explicit RecordReader(std::string_view bytes) : rest_(bytes) {}

  unsigned char type(unsigned char kind) {
    if (rest_.empty() || !is_type(static_cast<unsigned char>(rest_[0]), kind)) {
      throw EnvelopeError("damaged envelope: unexpected record type");
    }
    const auto type = static_cast<unsigned char>(rest_[0]);
    rest_.remove_prefix(1);
    return type;
  }

  unsigned char count() {
    if (rest_.empty()) throw EnvelopeError("damaged envelope: record cut short");
    const auto count = static_cast<unsigned char>(rest_[0]);
    rest_.remove_prefix(1);
    return count;
  }

  std::string_view bytes() {
    type(BYTES_RECORD);
    if (rest_.size() < 4) throw EnvelopeError("damaged envelope: record cut short");
    const std::uint32_t size = read_u32le(rest_);
    rest_.remove_prefix(4);
    if (rest_.size() < size) throw EnvelopeError("damaged envelope: record cut short");
    const std::string_view value = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return value;
  }

 private:
  std::string_view rest_;
};

// --- zlib without heap churn --------------------------------------------------------

// Memory for zlib streams, kept per thread. A stream allocates about 256 KiB,
// and getting that from the heap and giving it back on every operation is
// what makes small envelopes slow. The blocks stay with the thread, and every
// block a stream wrote into is cleansed when the operation ends, since zlib's
// window and buffers hold plaintext.
class ZlibArena {
 public:
  ZlibArena() = default;
  ZlibArena(const ZlibArena&) = delete;
  ZlibArena& operator=(const ZlibArena&) = delete;
  ~ZlibArena() {
    wipe_used();
    for (const Block& block : blocks_) std::free(block.memory);
  }

  static ZlibArena& for_this_thread() {
    thread_local ZlibArena arena;
    return arena;
  }

  void attach(z_stream& stream) {
    stream.zalloc = &ZlibArena::allocate;
    stream.zfree = &ZlibArena::release;
    stream.opaque = this;
  }

  // Cleanses what the finished stream wrote; its blocks stay for the next one.
  void wipe_used() {
    for (Block& block : blocks_) {
      if (block.dirty != 0) OPENSSL_cleanse(block.memory, block.dirty);
      block.dirty = 0;
    }
  }

 private:
  struct Block {
    void* memory = nullptr;
    std::size_t size = 0;
    std::size_t dirty = 0;  // bytes handed to zlib since the last wipe
    bool in_use = false;
  };

  // zlib is C: nothing may unwind through it. A failure to allocate is
  // zlib's own Z_NULL, which it reports as Z_MEM_ERROR to the caller, who
  // throws on the C++ side.
  static voidpf allocate(voidpf opaque, uInt items, uInt size) noexcept {
    try {
      return static_cast<ZlibArena*>(opaque)->take(static_cast<std::size_t>(items) * size);
    } catch (...) {
      return Z_NULL;
    }
  }
  static void release(voidpf opaque, voidpf address) noexcept {
    static_cast<ZlibArena*>(opaque)->give_back(address);
  }

  void* take(std::size_t size) {
    Block* best = nullptr;
    for (Block& block : blocks_) {
      if (!block.in_use && block.size >= size && (best == nullptr || block.size < best->size)) {
        best = &block;
      }
    }
    if (best == nullptr) {
      blocks_.reserve(blocks_.size() + 1);  // the one step that may throw, before the block exists
      void* memory = std::malloc(size);
      if (memory == nullptr) return Z_NULL;
      blocks_.push_back(Block{memory, size, 0, false});
      best = &blocks_.back();
    }
    best->in_use = true;
    best->dirty = std::max(best->dirty, size);
    return best->memory;
  }

  void give_back(void* memory) noexcept {
    for (Block& block : blocks_) {
      if (block.memory == memory) block.in_use = false;
    }
  }

  std::vector<Block> blocks_;
};

// zlib's window and memory level sized to the input. A window that holds the
// whole record, with a symbol buffer as large, compresses it as the default
// 32 KiB window would; but for a short secret zlib then touches a few KiB
// instead of 256 KiB, and all of that must be cleansed afterwards. Larger
// inputs get zlib's defaults (15, 8).
struct DeflateSizing {
  int window_bits;
  int mem_level;
};

DeflateSizing sizing_for(std::size_t input_size) {
  int window_bits = 9;  // the smallest window deflate supports
  while (window_bits < 15 && (std::size_t{1} << window_bits) < input_size) ++window_bits;
  return {window_bits, std::clamp(window_bits - 6, 1, 8)};
}

// One deflate or inflate stream for the length of one operation.
class ZStream {
 public:
  // An inflate stream.
  ZStream() : ZStream(false, {15, 8}) {}
  // A deflate stream at the default level (6).
  explicit ZStream(DeflateSizing sizing) : ZStream(true, sizing) {}
  ~ZStream() {
    if (deflating_) {
      deflateEnd(&stream_);
    } else {
      inflateEnd(&stream_);
    }
    arena_.wipe_used();
  }
  ZStream(const ZStream&) = delete;
  ZStream& operator=(const ZStream&) = delete;

  z_stream& get() { return stream_; }

 private:
  ZStream(bool deflating, DeflateSizing sizing)
      : deflating_(deflating), arena_(ZlibArena::for_this_thread()) {
    arena_.attach(stream_);
    const int rc = deflating_
                       ? deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED,
                                      sizing.window_bits, sizing.mem_level, Z_DEFAULT_STRATEGY)
                       : inflateInit(&stream_);
    if (rc != Z_OK) {
      arena_.wipe_used();
      throw EnvelopeError(deflating_ ? "compression failed" : "damaged envelope: bad stream");
    }
  }

  bool deflating_;
  ZlibArena& arena_;
  z_stream stream_{};
};

// zlib counts in uInt; larger inputs go in slices.
constexpr std::size_t MAX_SLICE = 1U << 30;

void set_input(z_stream& stream, std::string_view& input) {
  const std::size_t slice = std::min(input.size(), MAX_SLICE);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(slice);
  input.remove_prefix(slice);
}

void deflate_all(z_stream& stream, std::string_view input, bool finish, std::string& out) {
  do {
    set_input(stream, input);
    const int flush = finish && input.empty() ? Z_FINISH : Z_NO_FLUSH;
    int rc = Z_OK;
    do {
      if (out.size() - stream.total_out < 64) out.resize(out.size() + 64 + out.size() / 2);
      const std::size_t room = std::min(out.size() - stream.total_out, MAX_SLICE);
      stream.next_out = reinterpret_cast<Bytef*>(out.data() + stream.total_out);
      stream.avail_out = static_cast<uInt>(room);
      rc = deflate(&stream, flush);
      if (rc == Z_STREAM_ERROR) throw EnvelopeError("compression failed");
    } while (stream.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  } while (!input.empty());
}

// --- AES-GCM ---------------------------------------------------------------------

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Looking a cipher up on every operation is a measurable part of a small
// envelope's cost, so each one is fetched once and kept for the process.
const EVP_CIPHER* fetch_once(const char* name) {
  return EVP_CIPHER_fetch(nullptr, name, nullptr);
}

const EVP_CIPHER* gcm_for_key(std::size_t key_size) {
  const EVP_CIPHER* cipher = nullptr;
  switch (key_size) {
    case 16: {
      static const EVP_CIPHER* const aes128 = fetch_once("AES-128-GCM");
      cipher = aes128;
      break;
    }
    case 24: {
      static const EVP_CIPHER* const aes192 = fetch_once("AES-192-GCM");
      cipher = aes192;
      break;
    }
    case 32: {
      static const EVP_CIPHER* const aes256 = fetch_once("AES-256-GCM");
      cipher = aes256;
      break;
    }
    default:
      throw EnvelopeError("the password is not an AES key length");
  }
  if (cipher == nullptr) throw EnvelopeError("AES-GCM is not available");
  return cipher;
}

const unsigned char* as_bytes(std::string_view bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

// Starts encryption (or decryption) with the nonce length set explicitly:
// the envelope's 16-byte nonce is not GCM's 12-byte default.
CipherCtx start_gcm(bool encrypting, std::string_view key, std::string_view nonce) {
  const EVP_CIPHER* cipher = gcm_for_key(key.size());
  if (nonce.empty() || nonce.size() > INT_MAX) throw EnvelopeError("damaged envelope: bad nonce");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  const int ok =
      ctx != nullptr &&
      EVP_CipherInit_ex2(ctx.get(), cipher, nullptr, nullptr, encrypting, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) == 1 &&
      EVP_CipherInit_ex2(ctx.get(), nullptr, as_bytes(key), as_bytes(nonce), encrypting, nullptr) ==
          1;
  if (!ok) throw EnvelopeError("AES-GCM setup failed");
  return ctx;
}

void gcm_update(EVP_CIPHER_CTX* ctx, std::string_view in, unsigned char* out) {
  while (!in.empty()) {
    const std::size_t slice = std::min(in.size(), MAX_SLICE);
    int written = 0;
    if (EVP_CipherUpdate(ctx, out, &written, as_bytes(in), static_cast<int>(slice)) != 1) {
      throw EnvelopeError("AES-GCM failed");
    }
    in.remove_prefix(slice);
    if (out != nullptr) out += written;
  }
}

std::string gcm_seal(std::string_view block, std::string_view key, std::string_view nonce,
                     std::string_view aad, std::string& tag) {
  CipherCtx ctx = start_gcm(true, key, nonce);
  std::string ciphertext(block.size(), '\0');
  gcm_update(ctx.get(), aad, nullptr);
  gcm_update(ctx.get(), block, reinterpret_cast<unsigned char*>(ciphertext.data()));
  std::array<unsigned char, 16> tail{};
  int written = 0;
  tag.assign(CipherGCM::TAG_SIZE, '\0');
  if (EVP_CipherFinal_ex(ctx.get(), tail.data(), &written) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()),
                          tag.data()) != 1) {
    throw EnvelopeError("AES-GCM failed");
  }
  return ciphertext;
}

// Decrypts into block; throws (after cleansing block) when the tag does not
// verify, so nothing unauthenticated leaves.
void gcm_open(const EnvelopeFields& fields, std::string_view key, std::string& block) {
  CipherCtx ctx = start_gcm(false, key, fields.nonce);
  block.assign(fields.ciphertext.size(), '\0');
  gcm_update(ctx.get(), fields.aad, nullptr);
  gcm_update(ctx.get(), fields.ciphertext, reinterpret_cast<unsigned char*>(block.data()));
  std::string tag = fields.tag;
  std::array<unsigned char, 16> tail{};
  int written = 0;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                          tag.data()) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), tail.data(), &written) != 1) {
    wipe(block);
    throw EnvelopeError("envelope authentication failed");
  }
}

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  require_program_start();
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    wipe(bytes);  // whatever a failing draw left behind
    throw std::runtime_error("the random source failed");
  }
  return bytes;
}

std::string new_nonce() {
  return pytext::hex(random_bytes(CipherGCM::NONCE_SIZE / 2));
}

std::u32string ascii_code_points(std::string_view text) {
  return std::u32string(text.begin(), text.end());
}

}  // namespace

// --- raw_bytes -------------------------------------------------------------------

std::string raw_bytes(std::string_view bytes) {
  return std::string(bytes);
}

std::string raw_bytes(std::int64_t number) {
  const std::string digits = std::to_string(number);
  return raw_bytes(ascii_code_points(digits));
}

std::string raw_bytes(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : text) {
    if (c < 255) {
      out.push_back(static_cast<char>(c));
    } else if (c < 65535) {
      out.push_back(static_cast<char>(c >> 8));
      out.push_back(static_cast<char>(c & 0xff));
    } else {
      out.push_back(static_cast<char>((c >> 16) & 0xff));
      out.push_back(static_cast<char>((c >> 8) & 0xff));
      out.push_back(static_cast<char>(c & 0xff));
    }
  }
  return out;
}

// --- envelope pieces ---------------------------------------------------------------

std::string write_envelope(const EnvelopeFields& fields) {
  std::string out;
  out.reserve(2 + 4 * 5 + fields.ciphertext.size() + fields.nonce.size() + fields.aad.size() +
              fields.tag.size());
  out.push_back(static_cast<char>(TUPLE_RECORD));
  out.push_back(4);
  for (const std::string* field : {&fields.ciphertext, &fields.nonce, &fields.aad, &fields.tag}) {
    out += bytes_record_header(field->size());
    out += *field;
  }
  return out;
}

EnvelopeFields read_envelope(std::string_view envelope) {
  RecordReader reader(envelope);
  reader.type(TUPLE_RECORD);
  if (reader.count() != 4) throw EnvelopeError("damaged envelope: wrong number of fields");
  EnvelopeFields fields;
  fields.ciphertext = reader.bytes();
  fields.nonce = reader.bytes();
  fields.aad = reader.bytes();
  fields.tag = reader.bytes();
  return fields;
}

std::string compress_block(std::string_view plaintext) {
  const std::string header = bytes_record_header(plaintext.size());
  ZStream zs(sizing_for(header.size() + plaintext.size()));
  z_stream& stream = zs.get();
  std::string block(deflateBound(&stream, static_cast<uLong>(std::min<std::size_t>(
                                              header.size() + plaintext.size(), ULONG_MAX))) +
                        16,
                    '\0');
  deflate_all(stream, header, false, block);
  deflate_all(stream, plaintext, true, block);
  const std::size_t stream_size = stream.total_out;
  // Zero bytes up to the next multiple of 16; none when it is one already.
  const std::size_t padded = (stream_size + 15) / 16 * 16;
  if (block.size() < padded) block.resize(padded, '\0');
  std::fill(block.begin() + static_cast<std::ptrdiff_t>(stream_size),
            block.begin() + static_cast<std::ptrdiff_t>(padded), '\0');
  block.resize(padded);
  return block;
}

std::string open_block(std::string_view block) {
  ZStream zs;
  z_stream& stream = zs.get();
  std::string inflated;
  WipeOnExit<std::string> wipe_inflated(inflated);
  std::array<char, 16384> chunk;
  WipeOnExit<std::array<char, 16384>> wipe_chunk(chunk);
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (stream.avail_in == 0 && !block.empty()) set_input(stream, block);
    stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
    stream.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&stream, Z_NO_FLUSH);
    // With room for output, no progress means the input ran out.
    if (rc == Z_BUF_ERROR) throw EnvelopeError("damaged envelope: stream cut short");
    if (rc != Z_OK && rc != Z_STREAM_END) throw EnvelopeError("damaged envelope: bad stream");
    append_secret(inflated, chunk.data(), chunk.size() - stream.avail_out);
  }
  RecordReader reader(inflated);
  return std::string(reader.bytes());
}

// --- CipherGCM -----------------------------------------------------------------------

std::string CipherGCM::encrypt(std::string_view plaintext, std::string_view password,
                               std::string_view aad) {
  gcm_for_key(password.size());  // refuse a bad key before any work
  std::string block = compress_block(plaintext);
  WipeOnExit<std::string> wipe_block(block);
  EnvelopeFields fields;
  fields.nonce = new_nonce();
  fields.aad = aad;
  fields.ciphertext = gcm_seal(block, password, fields.nonce, aad, fields.tag);
  return base64::b64encode(write_envelope(fields));
}

std::string CipherGCM::decrypt(std::string_view encrypted_data, std::string_view password) {
  std::string envelope;
  try {
    envelope = base64::b64decode(encrypted_data);
  } catch (const base64::Base64Error&) {
    throw EnvelopeError("damaged envelope: incorrect Base64 filling");
  }
  const EnvelopeFields fields = read_envelope(envelope);
  if (fields.tag.size() != TAG_SIZE) throw EnvelopeError("damaged envelope: bad tag length");
  std::string block;
  WipeOnExit<std::string> wipe_block(block);
  gcm_open(fields, password, block);
  return open_block(block);
}

// --- MacEncriptionManager ----------------------------------------------------------------

void MacEncriptionManager::initialise_secrets() {
  std::string password = generate_password();
  WipeOnExit<std::string> wipe_password(password);
  std::u32string password_text = ascii_code_points(password);
  WipeOnExit<std::u32string> wipe_password_text(password_text);
  std::string value = raw_bytes(password_text);
  WipeOnExit<std::string> wipe_value(value);
  keychainAPI::StoreKeychainItem(raw_bytes(ascii_code_points(SYSTEM_KEYCHAIN)),
                                 raw_bytes(ascii_code_points(BUNDLE_IDENTIFIER)),
                                 raw_bytes(ascii_code_points(KEYCHAIN_ACCOUNT_NAME)), value);
}

std::string MacEncriptionManager::encrypt(std::string_view plaintext) {
  std::string password = read_password();
  WipeOnExit<std::string> wipe_password(password);
  return CipherGCM::encrypt(plaintext, password, AAD);
}

std::string MacEncriptionManager::decrypt(std::string_view encrypted_data) {
  std::string password = read_password();
  WipeOnExit<std::string> wipe_password(password);
  return CipherGCM::decrypt(encrypted_data, password);
}

std::string MacEncriptionManager::generate_password() {
  static constexpr std::string_view ALPHABET =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Bytes from 248 up are dropped so that every character is equally likely
  // (248 is the largest multiple of 62 that fits in a byte).
  constexpr unsigned LIMIT = 256 / ALPHABET.size() * ALPHABET.size();
  std::string password;
  password.reserve(PASSWORD_LENGTH);
  try {
    while (password.size() < PASSWORD_LENGTH) {
      std::string draw = random_bytes(PASSWORD_LENGTH);
      WipeOnExit<std::string> wipe_draw(draw);
      for (const char c : draw) {
        const auto value = static_cast<unsigned char>(c);
        if (value < LIMIT && password.size() < PASSWORD_LENGTH) {
          password.push_back(ALPHABET[value % ALPHABET.size()]);
        }
      }
    }
  } catch (...) {
    // A password cut short by a failing draw must not linger either; the
    // finished one is the caller's to cleanse.
    wipe(password);
    throw;
  }
  return password;
}

std::string MacEncriptionManager::read_password() {
  return keychainAPI::GetKeychainItem(raw_bytes(ascii_code_points(SYSTEM_KEYCHAIN)),
                                      raw_bytes(ascii_code_points(BUNDLE_IDENTIFIER)),
                                      raw_bytes(ascii_code_points(KEYCHAIN_ACCOUNT_NAME)));
}

// --- entry points ----------------------------------------------------------------------

std::string encrypt_data(std::string_view data) {
  return MacEncriptionManager::encrypt(data);
}

std::string decrypt_data(std::string_view e_data) {
  return MacEncriptionManager::decrypt(e_data);
}

}  // namespace quillon::encription_lib
