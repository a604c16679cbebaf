// getentropy: <unistd.h> declares it on glibc, <sys/random.h> on macOS.
#include <sys/types.h>
// sys/types.h first: macOS's sys/random.h relies on its size_t.
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "common_lib/fips/os_random.h"

namespace quillon {

void os_random_bytes(std::span<std::uint8_t> out) {
  // getentropy serves at most 256 bytes a call.
  constexpr std::size_t kMaxChunk = 256;
  for (std::size_t done = 0; done < out.size();) {
    const std::size_t n = std::min(kMaxChunk, out.size() - done);
    if (getentropy(out.data() + done, n) != 0) {
      throw std::system_error(errno, std::generic_category(), "getentropy");
    }
    done += n;
  }
}

}  // namespace quillon
