// The width of the terminal that standard output writes to, asked of the
// operating system (one implementation per platform).
#pragma once

#include <optional>

namespace quillon::ui {

// Columns of the terminal behind standard output; nothing when standard
// output is not a terminal or the system cannot tell.
std::optional<int> stdout_terminal_columns();

}  // namespace quillon::ui
