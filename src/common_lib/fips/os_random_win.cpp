#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <system_error>

#include "common_lib/fips/os_random.h"
#include "common_lib/host/win_system.h"

namespace quillon {

void os_random_bytes(std::span<std::uint8_t> out) {
  constexpr std::size_t kMaxChunk = ULONG_MAX;
  for (std::size_t done = 0; done < out.size();) {
    const auto n = static_cast<ULONG>(std::min(kMaxChunk, out.size() - done));
    const NTSTATUS status =
        BCryptGenRandom(nullptr, out.data() + done, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // An NTSTATUS, not a Win32 error code: mapped before it is reported.
    if (status < 0) throw win_system::ntstatus_error(status, "BCryptGenRandom");
    done += n;
  }
}

}  // namespace quillon
