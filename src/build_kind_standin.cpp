// A stand-in platform exists only for development and tests.
#include "qx_client_params.h"

namespace quillon {

bool is_development_build() {
  return true;
}

}  // namespace quillon
