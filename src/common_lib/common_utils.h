// Small shared operations: proxy URLs, and the protection of secrets handed
// to the local service.
#pragma once

#include <cstddef>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillon {

// --- proxy URLs --------------------------------------------------------------

// True when text is one or more of the ASCII digits 0-9 with a value of at
// most 65535 (leading zeros allowed).
bool is_decimal_port(std::string_view text);

// "http://%s:%s@%s:%s" filled with username, password, ip and port.
std::string create_proxy_url(std::string_view ip, std::string_view port, std::string_view username,
                             std::string_view password);

// A URL split as the generic syntax reads it.
struct SplitUrl {
  std::string scheme;
  std::string netloc;
  std::string path;
  std::string params;
  std::string query;
  std::string fragment;
  std::optional<std::string> host;  // absent when the network location has none
  std::optional<std::string> port;  // the port text; absent when empty
};

SplitUrl split_url(std::string_view url);

// A proxy URL that fails validation; what() is the reason shown to the user
// and never repeats the user name or password.
class ProxyUrlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Splits and validates a proxy URL; throws ProxyUrlError with the reason.
SplitUrl parse_and_validate_url(std::string_view urlstring);

// --- protection of secrets ------------------------------------------------------

// Protects a secret text for the local service of this machine and returns
// standard Base64 text: DPAPI at machine scope on "win32", the keychain-keyed
// envelope on "darwin". On any other platform nothing is protected and the
// result is empty.
std::optional<std::string> encrypt_data(std::string_view plaintext);

// The reverse of encrypt_data, from the protected bytes (after one Base64
// decoding). Empty on a platform without protection.
std::optional<std::string> decrypt_data(std::string_view protected_bytes);

}  // namespace quillon

// --- cloud access: error codes, registration tokens, digests -----------------

namespace quillon {

// The error code of a failure: empty text for no failure, the error_code of
// a member of the ClientException family, "QUILLON_101" (ER_INTERNAL_ERROR)
// for any other failure.
std::string error_code_from_exception(const std::exception_ptr& exception);
std::string error_code_from_exception(const std::exception* exception);

// A registration token that cannot be read. The message is a fixed text: the
// token carries the client's password, so no part of it is ever quoted.
class TokenDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The value held in a Base64-encoded JSON token: standard Base64 (characters
// outside the alphabet skipped, wrong padding an error), then UTF-8, then
// JSON. Throws TokenDecodeError.
nlohmann::ordered_json decode_token(std::string_view token);

// Lower-case hexadecimal SHA-256 (not SHA-1) of the UTF-8 text, 64
// characters: what the logs show in place of a proxy URL.
std::string get_sha1(std::string_view data);

// How much of a peer's answer body a log record or an exception text quotes.
inline constexpr std::size_t BODY_EXCERPT_BYTES = 256;

// What a log record or an exception text shows of a peer's answer body: the
// one rule for every such quote, so that a huge answer cannot flood the log
// and a secret echoed back by a peer never reaches it. Every occurrence of a
// (non-empty) secret is replaced by "***"; printable ASCII stays, a backslash
// and every other byte are escaped (\\, \n, \r, \t, \xNN); at most
// BODY_EXCERPT_BYTES characters of that are kept, followed by
// "...(<size> bytes)" when the body was cut.
std::string body_excerpt(std::string_view body, std::span<const std::string> secrets = {});

}  // namespace quillon

// --- host and job utilities ------------------------------------------------------

#include <chrono>
#include <cstdint>
#include <variant>
#include <vector>

#include "common_lib/process.h"

namespace quillon {

namespace logging {
class Logger;
}

// The privacy database below the user's home folder; a process that may read
// it has full disk access.
inline constexpr std::string_view MAC_FULL_DISK_ACCESS_PATH =
    "Library/Application Support/com.apple.TCC/TCC.db";

// The settings page that lists the applications with full disk access.
inline constexpr std::string_view MAC_OPEN_FULL_DISK_PREFERENCES =
    "open x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";

// The hardware UUID and its line break.
inline constexpr std::string_view MAC_HARDWARE_UUID_COMMAND =
    "system_profiler SPHardwareDataType | awk '/UUID/ { print $3; }'";

// True when the program runs as the shipped, installed build: the same test
// by which the shared constants place the application data folder.
bool check_frozen_build();

// Sends the termination signal to the process. A process that does not exist
// or may not be signalled throws std::system_error; an id that names no
// single process (0 or below) throws std::invalid_argument.
void kill_subprocess(std::int64_t pid);

// The progress of a job in percent, as a number that remembers its kind: the
// whole numbers 0 and 100 for the two special cases, a fraction otherwise,
// so that a finished job of known size (100.0) reads apart from one of size 0
// (100).
class CompletionPercentage {
 public:
  static CompletionPercentage whole(std::int64_t value) { return CompletionPercentage(value); }
  static CompletionPercentage fraction(double value) { return CompletionPercentage(value); }

  bool is_whole() const { return std::holds_alternative<std::int64_t>(value_); }
  double value() const;
  // Python's text of the number: "0", "100", "100.0", "33.33".
  std::string text() const;

  friend bool operator==(const CompletionPercentage&, const CompletionPercentage&) = default;

 private:
  explicit CompletionPercentage(std::variant<std::int64_t, double> value) : value_(value) {}
  std::variant<std::int64_t, double> value_;
};

// 0 for a total below 0 (ESTIMATING_FLAG, NA_FLAG), 100 for a total of 0,
// otherwise downloaded / total * 100 rounded to two places, ties to even on
// the exact binary value. Whole counts are divided exactly, also beyond 2^53.
CompletionPercentage job_completion_percentage(double downloaded_data, double total_data_size);
CompletionPercentage job_completion_percentage(std::int64_t downloaded_data,
                                               std::int64_t total_data_size);

// The device identifier: on "win32" the hardware UUID, firmware and board
// serial numbers from wmic joined by "__"; on "darwin" the hardware UUID with
// its line break; nothing elsewhere. The product passes no time-out, so a
// command that never ends blocks the caller; tests bound the commands.
std::optional<std::string> get_device_unique_id(process::Timeout timeout = std::nullopt);

// The value in one wmic answer: the line after the column heading (the
// second piece when split at each "\n"), white space stripped as str.strip
// does; nothing when the answer is not UTF-8 or has no second piece.
std::optional<std::string> wmic_value(std::string_view output);

// One wmic value: the second line of the command's output, white space
// stripped; when that cannot be had, the SHA-256 (lower-case hex) of the
// output of a second run, whose failure is thrown.
std::string device_id_part(const std::vector<std::string>& argv, process::Timeout timeout);

// Sends the job update with RequestLib's post_job_update and gives the
// answer's body read as JSON. The request layer's failures pass through; a
// final status other than 200 (204 included) throws StatusCodeNot200.
nlohmann::ordered_json update_job(const nlohmann::ordered_json& req_body, logging::Logger& log);

// Whether the macOS kernel's major release is at least version. Outside
// "darwin" throws std::runtime_error("Unsupported OS.Can only be called from
// mac osx.").
bool is_mac_osx_greater_then_req(int version);

// Whether the process may read the privacy database (full disk access on
// macOS); a failure is logged and gives false. Outside "darwin" throws as
// above.
bool is_full_disk_access_available(logging::Logger& log);

// Opens the privacy settings at full disk access on "darwin"; does nothing
// elsewhere. The command's outcome is ignored.
void open_system_pref();

}  // namespace quillon
