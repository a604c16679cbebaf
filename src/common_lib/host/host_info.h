// Facts about the host that differ by operating system; one implementation
// file per operating system.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::host {

// The machine architecture as the operating system names it (AMD64, x86_64,
// arm64).
std::string machine_architecture();

// The operating system's release (on Windows the release name such as "10",
// elsewhere the kernel release).
std::string os_release();

// The local time zone's standard offset from UTC, without daylight saving,
// as a sign and four digits ("+0530", "-0800").
std::string timezone_offset();

// The folder of the running executable.
std::filesystem::path executable_dir();

// The value of an environment variable, if set.
std::optional<std::string> get_env(const char* name);

// The user's home folder. Fails (std::runtime_error) when the system names
// none.
std::filesystem::path home_dir();

// The local calendar time of t.
std::tm local_time(std::time_t t);

}  // namespace quillon::host
