#include <cstdio>

#include "platform/platform.h"

#ifndef QUILLON_PLATFORM_ID
#error "QUILLON_PLATFORM_ID must be defined by the build"
#endif

namespace quillon {

namespace {

// The identifier texts are those of the build (cmake/build_settings.cmake):
// only these two name a platform the code treats apart.
constexpr Platform platform_named(std::string_view id) {
  if (id == "win32") return Platform::windows;
  if (id == "darwin") return Platform::macos;
  return Platform::other;
}

static_assert(platform_named("win32") == Platform::windows);
static_assert(platform_named("darwin") == Platform::macos);
static_assert(platform_named("linux") == Platform::other);
static_assert(platform_named("freebsd") == Platform::other);
// Case matters: the build writes the two special names in lower case only.
static_assert(platform_named("Win32") == Platform::other);
static_assert(platform_named("") == Platform::other);

constexpr std::string_view kId = QUILLON_PLATFORM_ID;
constexpr Platform kPlatform = platform_named(kId);

static_assert(!kId.empty(), "QUILLON_PLATFORM_ID must name a platform");
// Stand-ins exist only on machines that are neither Windows nor macOS, so a
// platform library compiled on one of those can only be that platform's own.
#if defined(_WIN32)
static_assert(kPlatform == Platform::windows, "a Windows build must identify as win32");
#elif defined(__APPLE__)
static_assert(kPlatform == Platform::macos, "a macOS build must identify as darwin");
#endif

// A platform library that must never ship says so on its first use, one
// line on standard error (the development platform of the SDK).
#ifdef QUILLON_PLATFORM_ANNOUNCES
void announce() {
  static const bool announced = [] {
    std::fputs(
        "quillon: the development platform (development trust settings), not for shipped "
        "programs\n",
        stderr);
    std::fflush(stderr);
    return true;
  }();
  (void)announced;
}
#else
void announce() {}
#endif

}  // namespace

Platform current_platform() {
  announce();
  return kPlatform;
}

std::string_view platform() {
  announce();
  return kId;
}

std::string_view file_line_end() {
  announce();
  return kPlatform == Platform::windows ? "\r\n" : "\n";
}

}  // namespace quillon
