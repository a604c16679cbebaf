// Build constants shared by every unit of the client, and the build settings
// with their defaults. A build may override a setting with a compile
// definition of the same name; nothing else in the code base repeats them.
#pragma once

#include <filesystem>
#include <string_view>

namespace quillon {

inline constexpr std::string_view COMPANY_NAME = "Nimbrel";
inline constexpr std::string_view QX_CLIENT_VERSION = "2.0.4";
inline constexpr std::string_view QX_CLIENT_FOLDER_NAME = "Quillon";
inline constexpr std::string_view QX_CLIENT_APP_NAME = "QuillonClient";
inline constexpr std::string_view CLIENT_CLI_NAME = "QuillonCLI";
inline constexpr std::string_view QX_CLIENT_SHORTCUT_NAME = "Quillon Download Client";
inline constexpr std::string_view SYSTEM_KEYCHAIN = "/Library/Keychains/System.keychain";

#ifndef QUILLON_BUNDLE_IDENTIFIER
#define QUILLON_BUNDLE_IDENTIFIER "com.nimbrel.quillon"
#endif
// The application's bundle identifier (reverse-domain text).
inline constexpr std::string_view BUNDLE_IDENTIFIER = QUILLON_BUNDLE_IDENTIFIER;

#ifndef QUILLON_ENTROPY
#define QUILLON_ENTROPY "Qx7e2b41-9c0d-4f6a-b3e8-5d21a0c97f64-nmb"
#endif
// The optional entropy of machine-scope DPAPI protection: 40 letters, digits
// and hyphens. The local service must be built with the same value, or it
// cannot open what this side protects.
inline constexpr std::string_view ENTROPY = QUILLON_ENTROPY;

#ifndef QUILLON_AAD
#define QUILLON_AAD "Quillon protected secret"
#endif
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

#ifndef QUILLON_DISCOVERY_URL_PUBLIC_CLOUD
#define QUILLON_DISCOVERY_URL_PUBLIC_CLOUD "https://discovery.nimbrel.com"
#endif
#ifndef QUILLON_DISCOVERY_URL_GOV_CLOUD
#define QUILLON_DISCOVERY_URL_GOV_CLOUD "https://discovery.gov.nimbrel.com"
#endif
// Base URLs of the directory service of the public and the government cloud.
inline constexpr std::string_view DISCOVERY_URL_PUBLIC_CLOUD = QUILLON_DISCOVERY_URL_PUBLIC_CLOUD;
inline constexpr std::string_view DISCOVERY_URL_GOV_CLOUD = QUILLON_DISCOVERY_URL_GOV_CLOUD;

#ifndef QUILLON_LOCAL_TOKEN_HOST_PATTERN
#define QUILLON_LOCAL_TOKEN_HOST_PATTERN "nexa-%s.nimbrel.com"
#endif
// Host of a local deployment's token service; "%s" stands for the cloud name.
inline constexpr std::string_view LOCAL_TOKEN_HOST_PATTERN = QUILLON_LOCAL_TOKEN_HOST_PATTERN;

#ifndef QUILLON_CLOUD_CONNECT_TIMEOUT_SECONDS
#define QUILLON_CLOUD_CONNECT_TIMEOUT_SECONDS 10
#endif
#ifndef QUILLON_CLOUD_STALL_TIMEOUT_SECONDS
#define QUILLON_CLOUD_STALL_TIMEOUT_SECONDS 20
#endif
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

#ifndef QUILLON_PACKAGED_BUILD
#define QUILLON_PACKAGED_BUILD 1
#endif
// A packaged build keeps its data where the platform's rules put it; a
// development build keeps it beside the library in the build tree.
inline constexpr bool IS_PACKAGED_BUILD = QUILLON_PACKAGED_BUILD != 0;

// The platform identifier this binary was built for: "win32", "darwin", or
// another platform's name. Defined by the platform library the binary links.
std::string_view platform();

// The root below which the system's own folders lie ("/" for a product);
// supplied by the platform library as well.
std::filesystem::path system_root();

}  // namespace quillon
