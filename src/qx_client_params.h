// Build constants shared by every unit of the client, and the build settings.
// The settings' values come from qx_build_settings.h, which the build
// generates (cmake/build_settings.cmake holds the defaults and the cache
// variables that override them) and installs with the library, so a program
// built against the installed headers compiles the values the library was
// built with. Nothing else in the code base repeats them.
#pragma once

#include <filesystem>
#include <string_view>

#include "qx_build_settings.h"

namespace quillon {

inline constexpr std::string_view COMPANY_NAME = "Nimbrel";
// The project version (project() in the top CMakeLists.txt).
inline constexpr std::string_view QX_CLIENT_VERSION = QUILLON_VERSION;
inline constexpr std::string_view QX_CLIENT_FOLDER_NAME = "Quillon";
inline constexpr std::string_view QX_CLIENT_APP_NAME = "QuillonClient";
inline constexpr std::string_view CLIENT_CLI_NAME = "QuillonCLI";
inline constexpr std::string_view QX_CLIENT_SHORTCUT_NAME = "Quillon Download Client";
inline constexpr std::string_view SYSTEM_KEYCHAIN = "/Library/Keychains/System.keychain";

// The application's bundle identifier (reverse-domain text).
inline constexpr std::string_view BUNDLE_IDENTIFIER = QUILLON_BUNDLE_IDENTIFIER;

// The optional entropy of machine-scope DPAPI protection: 40 letters, digits
// and hyphens. The local service must be built with the same value, or it
// cannot open what this side protects.
inline constexpr std::string_view ENTROPY = QUILLON_ENTROPY;

// The associated data of the keychain-keyed envelope: 24 ASCII bytes.
inline constexpr std::string_view AAD = QUILLON_AAD;

namespace build_setting_checks {
constexpr bool is_entropy_text(std::string_view text) {
  for (const char c : text) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return text.size() == 40;
}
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

// Base URLs of the directory service of the public and the government cloud.
inline constexpr std::string_view DISCOVERY_URL_PUBLIC_CLOUD = QUILLON_DISCOVERY_URL_PUBLIC_CLOUD;
inline constexpr std::string_view DISCOVERY_URL_GOV_CLOUD = QUILLON_DISCOVERY_URL_GOV_CLOUD;

// Host of a local deployment's token service; "%s" stands for the cloud name.
inline constexpr std::string_view LOCAL_TOKEN_HOST_PATTERN = QUILLON_LOCAL_TOKEN_HOST_PATTERN;

// Every cloud request gives up when connecting (to the server or the proxy,
// the proxy's tunnel included) takes longer than the first, or when not a
// byte has moved for the second; a slow but moving transfer is never cut.
inline constexpr int CLOUD_CONNECT_TIMEOUT_SECONDS = QUILLON_CLOUD_CONNECT_TIMEOUT_SECONDS;
inline constexpr int CLOUD_STALL_TIMEOUT_SECONDS = QUILLON_CLOUD_STALL_TIMEOUT_SECONDS;
static_assert(DISCOVERY_URL_PUBLIC_CLOUD.starts_with("https://") &&
                  DISCOVERY_URL_GOV_CLOUD.starts_with("https://"),
              "the discovery endpoints must be HTTPS URLs");
static_assert(LOCAL_TOKEN_HOST_PATTERN.find("%s") != std::string_view::npos &&
                  build_setting_checks::is_ascii_text(LOCAL_TOKEN_HOST_PATTERN),
              "the token host pattern must hold one %s");
static_assert(CLOUD_CONNECT_TIMEOUT_SECONDS > 0 && CLOUD_STALL_TIMEOUT_SECONDS > 0,
              "the cloud time-outs must be positive");

// A packaged build keeps its data where the platform's rules put it; a
// development build keeps it beside the library in the build tree.
inline constexpr bool IS_PACKAGED_BUILD = QUILLON_PACKAGED_BUILD != 0;

// --- the registration's time limit ----------------------------------------
// The local service answers a registration only when its cloud work is done,
// and no byte flows before that, so the program's limit for that one request
// must lie above the local service's worst case, or the operator would read
// "ERROR: Internal Error." for a registration that then succeeds. Worst case
// with every peer silent for just under the stall limit at each step (a peer
// that keeps trickling bytes is bounded by nothing but the operator):
//   one attempt: connect (proxy tunnel and TLS included) + stall limit + 1 s
//   discovery:   4 attempts (3 retries) and back-off pauses of 2 + 4 + 8 s
//   token:       1 attempt
//   ping:        3 attempts (2 retries), each possibly followed by a token
//                renewal after a 401, and 2 pauses of 3 s
// With 10 s and 20 s: 11 x 31 s + 20 s = 361 s; the limit adds a minute for
// the local service's own work: 421 s.
inline constexpr int CLOUD_ATTEMPT_WORST_SECONDS =
    CLOUD_CONNECT_TIMEOUT_SECONDS + CLOUD_STALL_TIMEOUT_SECONDS + 1;
inline constexpr int REGISTRATION_CLOUD_WORST_SECONDS =
    (4 + 1 + 3 * 2) * CLOUD_ATTEMPT_WORST_SECONDS + (2 + 4 + 8) + 2 * 3;
inline constexpr int REGISTRATION_TIMEOUT_SECONDS = REGISTRATION_CLOUD_WORST_SECONDS + 60;

// The platform identifier this binary was built for: "win32", "darwin", or
// another platform's name. Defined by the platform library the binary links.
std::string_view platform();

// The root below which the system's own folders lie ("/" for a product);
// supplied by the platform library as well.
std::filesystem::path system_root();

// A development build: the product built with QUILLON_PACKAGED=OFF, or any
// binary linked with a stand-in platform. Only such a build lets the
// environment redirect what the program loads (such as the FIPS module
// folder); a packaged product takes it from beside its executable, where an
// ordinary user cannot plant it. Supplied by the platform library.
bool is_development_build();

}  // namespace quillon
