/*
 * Takes the width from the visible console window, not from the larger scroll-back buffer.
 */
#include <windows.h>

#include "ui/terminal_size.h"

namespace quillon::ui {

std::optional<int> stdout_terminal_columns() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return std::nullopt;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(output, &info)) return std::nullopt;
  // Both edges are inclusive: Left 0 and Right 79 give 80.
  return static_cast<int>(info.srWindow.Right - info.srWindow.Left + 1);
}

}  // namespace quillon::ui
