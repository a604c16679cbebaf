// What the macOS branch of the host utilities asks of the system: the kernel
// release, the user's home folder, whether a file may be read, and the
// shell. The platform library a binary links supplies it: the system itself
// in a product, a stand-in that tests steer in the darwin stand-in
// (mac_host_standin.cpp describes the steering).
#pragma once

#include <filesystem>
#include <string>

#include "common_lib/host/internal/process.h"

namespace quillon::mac_host {

// The kernel release as the system reports it ("18.7.0").
std::string kernel_release();

// The user's home folder.
std::filesystem::path home_dir();

// Opens the file for reading and closes it again; throws std::system_error
// when the process may not read it.
void check_readable(const std::filesystem::path& file);

// Runs a command line through the shell.
process::Result run_shell(const std::string& command, process::Timeout timeout);

}  // namespace quillon::mac_host
