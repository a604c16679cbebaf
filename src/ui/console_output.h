// Where the front end's console text goes, one implementation per platform.
// The text is UTF-8. On POSIX systems, and on Windows when the stream is a
// pipe or a file (installers capture it), its UTF-8 bytes are written. On a
// Windows console it is written as UTF-16 (WriteConsoleW): a console shows
// bytes in its own code page, which would garble anything outside ASCII.
#pragma once

#include <string_view>

namespace quillon::ui {

// Writes text to standard output or standard error and flushes it; what the
// C++ streams hold already comes first.
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

}  // namespace quillon::ui
