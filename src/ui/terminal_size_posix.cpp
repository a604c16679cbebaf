/*
 * Asks the terminal on standard output for its width, giving nothing when the ioctl fails.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "ui/terminal_size.h"

namespace quillon::ui {

std::optional<int> stdout_terminal_columns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return std::nullopt;
  return static_cast<int>(size.ws_col);
}

}  // namespace quillon::ui
