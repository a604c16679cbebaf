/*
 * Switches standard output to binary mode through the C runtime; dropping rights throws here.
 */
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <stdexcept>

#include "test_child_rights.h"

namespace quillon::testing {

std::string kill_as_other(std::int64_t) {
  throw std::runtime_error("dropping rights is not part of the Windows tests");
}

void binary_stdout() {
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace quillon::testing
