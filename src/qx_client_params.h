// Build constants shared by every unit of the client, and the build settings
// with their defaults. A build may override a setting with a compile
// definition of the same name; nothing else in the code base repeats them.
#pragma once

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

#ifndef QUILLON_PACKAGED_BUILD
#define QUILLON_PACKAGED_BUILD 1
#endif
// A packaged build keeps its data where the platform's rules put it; a
// development build keeps it beside the library in the build tree.
inline constexpr bool IS_PACKAGED_BUILD = QUILLON_PACKAGED_BUILD != 0;

// The platform identifier this binary was built for: "win32", "darwin", or
// another platform's name. Defined by the platform library the binary links.
std::string_view platform();

}  // namespace quillon
