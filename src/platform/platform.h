/// Which platform a binary behaves as, and what follows from it alone. The
/// shared code is compiled once; the platform library the binary links
/// supplies these (the product's, or a development stand-in that makes the
/// same code behave as Windows or macOS on another machine), so nothing here
/// may be decided by the compiler's own platform macros.
/// @file
/// @brief The platform a binary behaves as (supplied by the platform library it
/// links: Quillon::common's is the product's). Every call is thread-safe: the
/// values are fixed for the life of the process.
#pragma once

#include <filesystem>
#include <string_view>

namespace quillon {

/// A platform the library behaves as.
enum class Platform {
  /// Windows ("win32").
  windows,
  /// macOS ("darwin").
  macos,
  /// Every other system (Linux and the like).
  other,  // every other system: Linux and the like
};

/// The platform this binary was built for. Code branches on this, never on
/// the identifier text.
Platform current_platform();

/// The platform identifier this binary was built for: "win32", "darwin", or
/// another platform's name. Defined by the platform library the binary links.
std::string_view platform();

/// The line end of the text files the program writes (log files and the
/// configuration): CR LF on Windows, where the tools operators open them with
/// expect it, LF elsewhere.
std::string_view file_line_end();

/// The root below which the system's own folders lie ("/" for a product);
/// supplied by the platform library as well.
std::filesystem::path system_root();

/// A development build: the product built with QUILLON_PACKAGED=OFF, or any
/// binary linked with a stand-in platform. Only such a build lets the
/// environment redirect what the program loads (such as the FIPS module
/// folder); a packaged product takes it from beside its executable, where an
/// ordinary user cannot plant it. Supplied by the platform library.
bool is_development_build();

}  // namespace quillon
