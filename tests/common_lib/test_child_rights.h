#pragma once

#include <cstdint>
#include <string>

namespace quillon::testing {

// Gives up this process's rights (POSIX: to the account "nobody"), then
// asks kill_subprocess to signal pid: "refused <errno>" or "sent".
std::string kill_as_other(std::int64_t pid);

// Standard output passes bytes unchanged (no CR before LF on Windows).
void binary_stdout();

}  // namespace quillon::testing
