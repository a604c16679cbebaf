#include <stdexcept>

#include "test_child_rights.h"

namespace quillon::testing {

std::string kill_as_other(std::int64_t) {
  throw std::runtime_error("dropping rights is not part of the Windows tests");
}

}  // namespace quillon::testing
