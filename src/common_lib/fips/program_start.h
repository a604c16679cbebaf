/// The start of a program that uses the library. Every program of the client
/// gets it from its entry (app/program_entry.h); a component with its own
/// main() calls start_program first, before anything else of the library:
///
///   int main(int argc, char** argv) {
///     const std::vector<std::string> args = quillon::start_program(argc, argv);
///     ...
///   }
///
/// It prints nothing.
/// @file
/// @brief quillon::start_program, the first call of a program that uses the library.
#pragma once

#include <string>
#include <vector>

namespace quillon {

/// Starts OpenSSL without its configuration file for the rest of the process
/// (openssl_fips::init_without_config: a planted OPENSSL_CONF or openssl.cnf
/// has no effect) and returns the command line as UTF-8 text, its own name
/// first. On Windows the text is taken from the system as UTF-16, not from
/// argv, whose ANSI code page cannot hold every character of a password.
/// Calling it again does the same. std::runtime_error when OpenSSL cannot
/// start.
/// Call it from main() before any other thread starts.
/// @throws std::runtime_error when OpenSSL cannot start.
std::vector<std::string> start_program(int argc, char** argv);
#ifdef _WIN32
// The same for a wmain's arguments.
std::vector<std::string> start_program(int argc, wchar_t** argv);
#endif

// Whether it ran, and the check of the library's parts that touch OpenSSL
// first: common_lib/base/program_start_guard.h.

}  // namespace quillon
