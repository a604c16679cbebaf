// Random bytes straight from the operating system's generator, one
// implementation file per operating system.
#pragma once

#include <cstdint>
#include <span>

namespace quillon {

// Fills out; std::system_error when the operating system refuses.
void os_random_bytes(std::span<std::uint8_t> out);

}  // namespace quillon
