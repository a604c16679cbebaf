/// @file
/// Host utilities: the build kind, processes, the device identifier and the
/// macOS privacy checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common_lib/host/internal/process.h"

namespace quillon {

namespace logging {
class Logger;
}

/// The privacy database below the user's home folder; a process that may read
/// it has full disk access.
inline constexpr std::string_view MAC_FULL_DISK_ACCESS_PATH =
    "Library/Application Support/com.apple.TCC/TCC.db";

/// The settings page that lists the applications with full disk access.
inline constexpr std::string_view MAC_OPEN_FULL_DISK_PREFERENCES =
    "open x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";

/// The hardware UUID and its line break.
inline constexpr std::string_view MAC_HARDWARE_UUID_COMMAND =
    "system_profiler SPHardwareDataType | awk '/UUID/ { print $3; }'";

/// True when the program runs as the shipped, installed build: the same test
/// by which the shared constants place the application data folder.
bool check_frozen_build();

/// Sends the termination signal to the process. A process that does not exist
/// or may not be signalled throws std::system_error; an id that names no
/// single process (0 or below) throws std::invalid_argument.
void kill_subprocess(std::int64_t pid);

/// The device identifier: on "win32" the hardware UUID, firmware and board
/// serial numbers from wmic joined by "__"; on "darwin" the hardware UUID with
/// its line break; nothing elsewhere. The product passes no time-out, so a
/// command that never ends blocks the caller; tests bound the commands.
std::optional<std::string> get_device_unique_id(process::Timeout timeout = std::nullopt);

/// The value in one wmic answer: the line after the column heading (the
/// second piece when split at each "\n"), white space stripped as str.strip
/// does; nothing when the answer is not UTF-8 or has no second piece.
std::optional<std::string> wmic_value(std::string_view output);

/// One wmic value: the second line of the command's output, white space
/// stripped; when that cannot be had, the SHA-256 (lower-case hex) of the
/// output of a second run, whose failure is thrown.
std::string device_id_part(const std::vector<std::string>& argv, process::Timeout timeout);

/// Whether the macOS kernel's major release is at least version. Outside
/// "darwin" throws std::runtime_error("Unsupported OS.Can only be called from
/// mac osx.").
bool is_mac_osx_greater_then_req(int version);

/// Whether the process may read the privacy database (full disk access on
/// macOS); a failure is logged and gives false. Outside "darwin" throws as
/// above.
bool is_full_disk_access_available(logging::Logger& log);

/// Opens the privacy settings at full disk access on "darwin"; does nothing
/// elsewhere. The command's outcome is ignored.
void open_system_pref();

}  // namespace quillon
