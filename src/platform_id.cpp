/*
 * Reports the platform identifier set by the build; without one, compilation stops.
 */
#include "qx_client_params.h"

#ifndef QUILLON_PLATFORM_ID
#error "QUILLON_PLATFORM_ID must be defined by the build"
#endif

namespace quillon {

std::string_view platform() {
  return QUILLON_PLATFORM_ID;
}

}  // namespace quillon
