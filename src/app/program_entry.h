/// The entry of every program of the client. The platform's own main (one
/// file per platform) first calls quillon::start_program
/// (common_lib/fips/program_start.h: OpenSSL started without its
/// configuration file, the command line as UTF-8 text, on Windows taken from
/// the system as UTF-16), and then hands the program that command line. An
/// exit request (common_lib/base/exit_request.h) that reaches it ends the
/// process with its status.
/// @file
/// @brief The program entry (target Quillon::program_entry): main() for programs
/// that define program_name() and program_main().
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillon {

/// Defined once by each program: the name its start-up failures begin with
/// ("<name>: start-up failed: <what>", one line on standard error).
std::string_view program_name();

/// That line, for a failure before program_main runs or one it did not handle.
void report_startup_failure(std::string_view what);

/// Defined once by each program: its work, given its command line (its own
/// name first). The result is the program's exit status.
/// It runs on the program's main thread, after quillon::start_program; an
/// ExitRequest it lets out ends the process with its status, another exception
/// is reported by report_startup_failure() and ends it with status 1.
int program_main(const std::vector<std::string>& args);

}  // namespace quillon
