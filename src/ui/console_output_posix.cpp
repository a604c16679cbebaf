/*
 * Sends the bytes unchanged through the C++ streams, flushing on every call.
 */
#include <iostream>

#include "ui/console_output.h"

namespace quillon::ui {

void write_stdout(std::string_view text) {
  std::cout << text << std::flush;
}

void write_stderr(std::string_view text) {
  std::cerr << text << std::flush;
}

}  // namespace quillon::ui
