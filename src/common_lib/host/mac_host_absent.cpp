// Platforms without the macOS host services: the macOS branch is never
// taken there, and reaching it anyway fails clearly.
#include <stdexcept>

#include "common_lib/host/mac_host.h"

namespace quillon::mac_host {

namespace {

[[noreturn]] void absent() {
  throw std::runtime_error("the macOS host services are not part of this build");
}

}  // namespace

std::string kernel_release() {
  absent();
}

std::filesystem::path home_dir() {
  absent();
}

void check_readable(const std::filesystem::path&) {
  absent();
}

process::Result run_shell(const std::string&, process::Timeout) {
  absent();
}

}  // namespace quillon::mac_host
