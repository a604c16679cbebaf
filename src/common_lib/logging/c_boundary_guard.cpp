#include "common_lib/logging/c_boundary_guard.h"

#include "common_lib/logging/logger.h"

namespace quillon::c_boundary {

void note_escaped(LogSource log, const char* where) noexcept {
  try {
    log().exception("Stopped a failure at the edge of %s", where);
  } catch (...) {
    // Logging failed as well (no memory, no disk): nothing is left to tell.
  }
}

}  // namespace quillon::c_boundary
