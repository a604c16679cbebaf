/// @file
/// The keychain-keyed AES-GCM secret envelope. The local service of this
/// machine opens what is sealed here, so the envelope is a wire format: a
/// small tuple of four byte-string records (ciphertext, nonce, associated data,
/// tag) around an AES-GCM ciphertext of a zero-padded zlib stream of one
/// byte-string record holding the plaintext, carried as standard Base64 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

/// The keychain-keyed secret envelope (macOS's protection of secrets).
///
/// Every call may be made from several threads at once: the functions keep no
/// state (MacEncriptionManager reads the keychain for every operation).
namespace quillon::encription_lib {

/// A damaged envelope, a failed authentication or a refused key. The message
/// is a fixed text: it never carries key, plaintext or envelope bytes.
class EnvelopeError : public std::runtime_error {
 public:
  /// The constructors of std::runtime_error.
  using std::runtime_error::runtime_error;
};

// --- raw_bytes ---------------------------------------------------------------

/// A byte string is returned unchanged.
std::string raw_bytes(std::string_view bytes);
/// A whole number becomes the bytes of its decimal text.
std::string raw_bytes(std::int64_t number);
/// Each code point c gives one byte (c < 255), two bytes big-endian
/// (255 <= c < 65535) or three bytes (c >= 65535: bits 16-23, then the low 16
/// bits big-endian).
std::string raw_bytes(std::u32string_view text);

/// @var quillon::encription_lib::BYTES_RECORD
/// Type byte of a byte-string record ('s').
/// @var quillon::encription_lib::TUPLE_RECORD
/// Type byte of a small tuple (')').

// --- envelope pieces -----------------------------------------------------------

inline constexpr unsigned char BYTES_RECORD = 0x73;  // 's'
inline constexpr unsigned char TUPLE_RECORD = 0x29;  // ')'
/// Flag bit a type byte may carry (0xF3 is 's' with it).
inline constexpr unsigned char REFERENCE_FLAG = 0x80;

/// The four fields of an envelope, in record order.
struct EnvelopeFields {
  /// The AES-GCM ciphertext of the compressed block.
  std::string ciphertext;
  /// The nonce (NONCE_SIZE bytes).
  std::string nonce;
  /// The associated data.
  std::string aad;
  /// The authentication tag (TAG_SIZE bytes).
  std::string tag;
};

/// The envelope bytes as the writer lays them out: tuple 0x29 of four
/// byte-string records 0xF3.
std::string write_envelope(const EnvelopeFields& fields);

/// Reads one small tuple of four byte-string records, accepting both forms of
/// each type byte; bytes after the tuple are ignored. Throws EnvelopeError.
EnvelopeFields read_envelope(std::string_view envelope);

/// The compressed block of a plaintext: its byte-string record compressed as a
/// zlib stream at level 6, zero-padded to a multiple of 16 bytes.
std::string compress_block(std::string_view plaintext);

/// The plaintext of a decrypted block: inflates up to the end of the zlib
/// stream (what follows is ignored) and reads the byte-string record. Throws
/// EnvelopeError on a damaged stream or record.
std::string open_block(std::string_view block);

// --- CipherGCM -----------------------------------------------------------------

/// AES-GCM sealing of the envelope under a given key. Only static members.
class CipherGCM {
 public:
  /// Not made: only static members.
  CipherGCM() = delete;

  /// Size of the nonce: the hexadecimal text of 8 random bytes.
  static constexpr std::size_t NONCE_SIZE = 16;  // hexadecimal text of 8 random bytes
  /// Size of the authentication tag.
  static constexpr std::size_t TAG_SIZE = 16;

  /// Seals plaintext under the password (16, 24 or 32 bytes, used as the AES
  /// key unchanged) with aad as associated data; returns the envelope text.
  /// @throws EnvelopeError for a key of another size, or when OpenSSL fails.
  static std::string encrypt(std::string_view plaintext, std::string_view password,
                             std::string_view aad);

  /// Opens envelope text; the envelope's own associated data is authenticated.
  /// Throws EnvelopeError and releases nothing when any check fails.
  static std::string decrypt(std::string_view encrypted_data, std::string_view password);
};

// --- MacEncriptionManager --------------------------------------------------------

/// Seals and opens envelopes under the password kept in the system keychain.
/// The password is read from the keychain for every operation, never kept.
class MacEncriptionManager {
 public:
  /// Not made: only static members.
  MacEncriptionManager() = delete;

  /// The keychain account that holds the password.
  static constexpr std::string_view KEYCHAIN_ACCOUNT_NAME = "QUILLON_CIPHER_PASSWD";
  /// Length of the password in bytes.
  static constexpr std::size_t PASSWORD_LENGTH = 16;

  /// Draws a new password and stores it in the keychain; envelopes sealed
  /// under the previous one no longer open.
  /// @throws EnvelopeError when the keychain refuses.
  static void initialise_secrets();

  /// Seals plaintext under the keychain's password (CipherGCM::encrypt with AAD).
  /// @throws EnvelopeError when the keychain refuses or has no password.
  static std::string encrypt(std::string_view plaintext);
  /// Opens envelope text under the keychain's password.
  /// @throws EnvelopeError when the keychain refuses, or the envelope does not open.
  static std::string decrypt(std::string_view encrypted_data);

 private:
  static std::string generate_password();
  static std::string read_password();
};

/// The unit's entry points: plaintext bytes to envelope text and back.
std::string encrypt_data(std::string_view data);
/// The reverse of encrypt_data().
/// @throws EnvelopeError as MacEncriptionManager::decrypt() does.
std::string decrypt_data(std::string_view e_data);

}  // namespace quillon::encription_lib
