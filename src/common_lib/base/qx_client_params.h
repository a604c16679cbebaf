/// @file
/// Build constants shared by every unit of the client, and the build settings.
/// The settings' values come from qx_build_settings.h, which the build
/// generates (cmake/build_settings.cmake holds the defaults and the cache
/// variables that override them) and installs with the library, so a program
/// built against the installed headers compiles the values the library was
/// built with. Nothing else in the code base repeats them.
#pragma once

#include <string_view>

#include "qx_build_settings.h"

namespace quillon {

/// The vendor's name, the first folder of the data folder ("Nimbrel").
inline constexpr std::string_view COMPANY_NAME = "Nimbrel";
/// The project version (project() in the top CMakeLists.txt).
inline constexpr std::string_view QX_CLIENT_VERSION = QUILLON_VERSION;
/// The product's folder below the vendor's ("Quillon").
inline constexpr std::string_view QX_CLIENT_FOLDER_NAME = "Quillon";
/// The desktop program's name.
inline constexpr std::string_view QX_CLIENT_APP_NAME = "QuillonClient";
/// The command-line program's name.
inline constexpr std::string_view CLIENT_CLI_NAME = "QuillonCLI";
/// The name of the desktop program's Start-menu shortcut.
inline constexpr std::string_view QX_CLIENT_SHORTCUT_NAME = "Quillon Download Client";
/// The macOS system keychain, where the protection key lives.
inline constexpr std::string_view SYSTEM_KEYCHAIN = "/Library/Keychains/System.keychain";

/// The application's bundle identifier (reverse-domain text).
inline constexpr std::string_view BUNDLE_IDENTIFIER = QUILLON_BUNDLE_IDENTIFIER;

/// The optional entropy of machine-scope DPAPI protection: 40 letters, digits
/// and hyphens. The local service must be built with the same value, or it
/// cannot open what this side protects.
inline constexpr std::string_view ENTROPY = QUILLON_ENTROPY;

/// The associated data of the keychain-keyed envelope: 24 ASCII bytes.
inline constexpr std::string_view AAD = QUILLON_AAD;

/// Compile-time checks of the build settings (used by this header's static_asserts).
namespace build_setting_checks {
/// True for 40 letters, digits and hyphens.
constexpr bool is_entropy_text(std::string_view text) {
  for (const char c : text) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return text.size() == 40;
}
/// True when every character is printable ASCII.
constexpr bool is_ascii_text(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) return false;
  }
  return true;
}
}  // namespace build_setting_checks
static_assert(build_setting_checks::is_entropy_text(ENTROPY),
              "ENTROPY must be 40 letters, digits and hyphens");
static_assert(AAD.size() == 24 && build_setting_checks::is_ascii_text(AAD),
              "AAD must be 24 printable ASCII characters");
static_assert(build_setting_checks::is_ascii_text(BUNDLE_IDENTIFIER),
              "the bundle identifier must be ASCII");

// --- cloud service --------------------------------------------------------------

/// Base URLs of the directory service of the public and the government cloud.
inline constexpr std::string_view DISCOVERY_URL_PUBLIC_CLOUD = QUILLON_DISCOVERY_URL_PUBLIC_CLOUD;
/// The government cloud's (DISCOVERY_URL_PUBLIC_CLOUD is the public cloud's).
inline constexpr std::string_view DISCOVERY_URL_GOV_CLOUD = QUILLON_DISCOVERY_URL_GOV_CLOUD;

/// Host of a local deployment's token service; "%s" stands for the cloud name.
inline constexpr std::string_view LOCAL_TOKEN_HOST_PATTERN = QUILLON_LOCAL_TOKEN_HOST_PATTERN;

/// Every cloud request gives up when connecting (to the server or the proxy,
/// the proxy's tunnel included) takes longer than the first, or when not a
/// byte has moved for the second; a slow but moving transfer is never cut.
inline constexpr int CLOUD_CONNECT_TIMEOUT_SECONDS = QUILLON_CLOUD_CONNECT_TIMEOUT_SECONDS;
/// The stall limit in seconds (see CLOUD_CONNECT_TIMEOUT_SECONDS).
inline constexpr int CLOUD_STALL_TIMEOUT_SECONDS = QUILLON_CLOUD_STALL_TIMEOUT_SECONDS;
static_assert(DISCOVERY_URL_PUBLIC_CLOUD.starts_with("https://") &&
                  DISCOVERY_URL_GOV_CLOUD.starts_with("https://"),
              "the discovery endpoints must be HTTPS URLs");
static_assert(LOCAL_TOKEN_HOST_PATTERN.find("%s") != std::string_view::npos &&
                  build_setting_checks::is_ascii_text(LOCAL_TOKEN_HOST_PATTERN),
              "the token host pattern must hold one %s");
static_assert(CLOUD_CONNECT_TIMEOUT_SECONDS > 0 && CLOUD_STALL_TIMEOUT_SECONDS > 0,
              "the cloud time-outs must be positive");

/// A packaged build keeps its data where the platform's rules put it; a
/// development build keeps it beside the library in the build tree.
inline constexpr bool IS_PACKAGED_BUILD = QUILLON_PACKAGED_BUILD != 0;

// --- answer sizes and time limits of every request -------------------------
/// Peers are outside input: every answer is read up to a cap and every attempt
/// ends within a total time, whatever the peer does.
/// The largest answer read from the cloud (JSON of a few KiB: discovery, a
/// token, job lists) and from the local service (the info answer and the
/// form routes' short JSON). A bigger one is cut off while it arrives.
inline constexpr long long CLOUD_ANSWER_MAX_BYTES = QUILLON_CLOUD_ANSWER_MAX_BYTES;
/// The cap of the local service's answers (see CLOUD_ANSWER_MAX_BYTES).
inline constexpr long long LOCAL_SERVICE_ANSWER_MAX_BYTES = QUILLON_LOCAL_SERVICE_ANSWER_MAX_BYTES;
/// One attempt on the cloud road, connect and answer included: a cloud answer
/// arrives in a second or two; the connect limit and a slow proxy fit well
/// inside. It is also the total of any request that sets none of its own.
inline constexpr int CLOUD_ATTEMPT_TIMEOUT_SECONDS = QUILLON_CLOUD_ATTEMPT_TIMEOUT_SECONDS;
/// A transfer that moves fewer bytes a second than this for the whole stall
/// limit has stalled: a real answer on a working link moves far faster, a
/// peer that trickles a few bytes a second does not.
inline constexpr long STALL_MIN_BYTES_PER_SECOND = QUILLON_STALL_MIN_BYTES_PER_SECOND;
static_assert(CLOUD_ANSWER_MAX_BYTES >= 64 * 1024 && LOCAL_SERVICE_ANSWER_MAX_BYTES >= 64 * 1024,
              "the answer caps must leave room for every real answer");
static_assert(CLOUD_ATTEMPT_TIMEOUT_SECONDS > CLOUD_CONNECT_TIMEOUT_SECONDS,
              "an attempt must outlast its connect limit");
static_assert(STALL_MIN_BYTES_PER_SECOND >= 1, "the stall limit needs a positive rate");

// --- kept connections of the request layer ------------------------------------
/// How many transfer handles, each with its open connections, the layer keeps
/// between calls; more calls at once get handles of their own that are closed
/// afterwards. A kept connection idle longer than the idle limit, or older than
/// the lifetime limit, is closed instead of reused when the next call comes (no
/// timer closes it earlier): the idle limit stays below the common 60 s of
/// proxies and load balancers, so a call rarely meets a connection the other end
/// has dropped.
inline constexpr int CLOUD_CONNECTION_POOL_HANDLES = QUILLON_CLOUD_CONNECTION_POOL_HANDLES;
/// The idle limit of a kept connection (see CLOUD_CONNECTION_POOL_HANDLES).
inline constexpr long CLOUD_CONNECTION_MAX_IDLE_SECONDS = QUILLON_CLOUD_CONNECTION_MAX_IDLE_SECONDS;
/// The lifetime limit of a kept connection (see CLOUD_CONNECTION_POOL_HANDLES).
inline constexpr long CLOUD_CONNECTION_MAX_LIFETIME_SECONDS =
    QUILLON_CLOUD_CONNECTION_MAX_LIFETIME_SECONDS;
static_assert(CLOUD_CONNECTION_MAX_IDLE_SECONDS <= CLOUD_CONNECTION_MAX_LIFETIME_SECONDS,
              "a connection cannot idle longer than it may live");

// --- the registration's time limit ----------------------------------------
/// The local service answers a registration only when its cloud work is done,
/// and no byte flows before that, so the program's limit for that one request
/// must lie above the local service's worst case, or the operator would read
/// "ERROR: Internal Error." for a registration that then succeeds. Every
/// attempt ends within its total time limit, whatever the peer does (silent,
/// trickling, or endless), so the worst case is:
///   discovery:   4 attempts (3 retries) and back-off pauses of 2 + 4 + 8 s
///   token:       1 attempt
///   ping:        3 attempts (2 retries), each possibly followed by a token
///                renewal after a 401, and 2 pauses of 3 s
/// With 30 s an attempt: 11 x 30 s + 20 s = 350 s; the limit adds a minute for
/// the local service's own work: 410 s, under the 421 s of earlier releases,
/// which bounded only silence (a peer trickling bytes was bounded by nothing).
inline constexpr int REGISTRATION_CLOUD_ATTEMPTS = 4 + 1 + 3 * 2;
/// The back-off pauses of a registration's cloud work, in seconds.
inline constexpr int REGISTRATION_CLOUD_PAUSES_SECONDS = (2 + 4 + 8) + 2 * 3;
/// The worst case of a registration's cloud work, in seconds.
inline constexpr int REGISTRATION_CLOUD_WORST_SECONDS =
    REGISTRATION_CLOUD_ATTEMPTS * CLOUD_ATTEMPT_TIMEOUT_SECONDS + REGISTRATION_CLOUD_PAUSES_SECONDS;
/// The program's limit for a registration request, in seconds.
inline constexpr int REGISTRATION_TIMEOUT_SECONDS = REGISTRATION_CLOUD_WORST_SECONDS + 60;
static_assert(REGISTRATION_TIMEOUT_SECONDS <= 421,
              "the registration's limit must not exceed the 421 s operators know");

}  // namespace quillon
