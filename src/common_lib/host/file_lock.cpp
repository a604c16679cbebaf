#include "common_lib/host/file_lock.h"

#include <filesystem>
#include <system_error>

#include "common_lib/host/file_modes.h"

namespace quillon {

namespace {

std::filesystem::path as_path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

std::pair<std::optional<LockHandle>, bool> file_lock(const std::string& fname, bool nb) {
  // A name without a folder part has no parent to make; the platform step
  // then judges the name itself.
  const std::filesystem::path parent = as_path(fname).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    // An existing folder, also one another process made meanwhile, is fine.
    host::create_folders(parent, ec);
    if (ec) throw std::filesystem::filesystem_error("cannot create the lock folder", parent, ec);
  }
  return file_lock_detail::lock(fname, nb);
}

}  // namespace quillon
