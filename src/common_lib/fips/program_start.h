// The start of a program that uses the library. Every program of the client
// gets it from its entry (app/program_entry.h); a component with its own
// main() calls start_program first, before anything else of the library:
//
//   int main(int argc, char** argv) {
//     const std::vector<std::string> args = quillon::start_program(argc, argv);
//     ...
//   }
//
// It prints nothing.
#pragma once

#include <string>
#include <vector>

namespace quillon {

// Starts OpenSSL without its configuration file for the rest of the process
// (openssl_fips::init_without_config: a planted OPENSSL_CONF or openssl.cnf
// has no effect) and returns the command line as UTF-8 text, its own name
// first. On Windows the text is taken from the system as UTF-16, not from
// argv, whose ANSI code page cannot hold every character of a password.
// Calling it again does the same. std::runtime_error when OpenSSL cannot
// start.
std::vector<std::string> start_program(int argc, char** argv);
#ifdef _WIN32
// The same for a wmain's arguments.
std::vector<std::string> start_program(int argc, wchar_t** argv);
#endif

// True once start_program ran in this process.
bool program_started();

// Throws std::logic_error naming start_program when it has not run yet: the
// library's parts that touch OpenSSL call it on their first use, so that a
// program that forgot the call fails clearly instead of running with
// whatever OpenSSL configuration the environment names.
void require_program_start();

}  // namespace quillon
