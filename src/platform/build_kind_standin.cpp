// A stand-in platform exists only for development and tests.
#include "platform/platform.h"

namespace quillon {

bool is_development_build() {
  return true;
}

}  // namespace quillon
