#include <grp.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>

#include "common_lib/utils/common_utils_host.h"
#include "test_child_rights.h"

namespace quillon::testing {

std::string kill_as_other(std::int64_t pid) {
  constexpr uid_t kNobody = 65534;
  if (::getuid() == 0) {
    // Groups and gid go first: after setuid the process may no longer change them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      throw std::runtime_error("cannot drop rights");
    }
  }
  try {
    kill_subprocess(pid);
  } catch (const std::system_error& e) {
    return "refused " + std::to_string(e.code().value());
  }
  return "sent";
}

void binary_stdout() {}

}  // namespace quillon::testing
