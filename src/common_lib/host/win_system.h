// Windows only: UTF-16 text of the system and the system's error texts, as
// the UTF-8 the rest of the client speaks. Narrow Windows calls would give
// both in the ANSI code page, which cannot hold every character and differs
// from machine to machine.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace quillon::win_system {

// Invalid input becomes U+FFFD rather than an error: these carry text for
// people and the system, never secrets' bytes.
std::string to_utf8(std::wstring_view wide);
std::wstring to_wide(std::string_view utf8);

// The system's message for a Win32 error code (FormatMessageW), in UTF-8,
// without its closing line break; "Win32 error N" when the system has none.
std::string system_message(unsigned long code);

// Win32 error codes with the system's message in UTF-8. Named "system", and
// its codes compare with the portable conditions as std::system_category's do.
const std::error_category& system_error_category();

// The failure an NTSTATUS stands for, as the Win32 error it maps to
// (RtlNtStatusToDosError) in system_error_category.
std::system_error ntstatus_error(long status, const char* what);

}  // namespace quillon::win_system
