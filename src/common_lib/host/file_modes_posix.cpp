#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "common_lib/host/file_modes.h"

namespace quillon::host {

bool create_folders(const std::filesystem::path& dir, std::error_code& ec) {
  ec.clear();
  // The missing folders, innermost first.
  std::vector<std::filesystem::path> missing;
  for (auto folder = dir.lexically_normal(); !folder.empty(); folder = folder.parent_path()) {
    if (!folder.has_filename()) {
      if (folder == folder.parent_path()) break;  // the root
      continue;                                   // a trailing separator
    }
    struct stat found {};
    if (::stat(folder.c_str(), &found) == 0) {
      if (S_ISDIR(found.st_mode)) break;
      ec = std::make_error_code(std::errc::not_a_directory);
      return false;
    }
    missing.push_back(folder);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // mkdir applies the umask, which only takes bits away: the folder is
    // never wider than kFolderMode, and chmod gives it exactly that.
    if (::mkdir(it->c_str(), kFolderMode) != 0) {
      const int error = errno;
      struct stat found {};
      if (error == EEXIST && ::stat(it->c_str(), &found) == 0 && S_ISDIR(found.st_mode)) continue;
      ec.assign(error, std::generic_category());
      return false;
    }
    if (::chmod(it->c_str(), kFolderMode) != 0) {
      ec.assign(errno, std::generic_category());
      return false;
    }
  }
  return true;
}

int open_or_create(const std::filesystem::path& file, int flags) {
  flags |= O_CLOEXEC;
  for (;;) {
    const int fd = ::open(file.c_str(), flags);
    if (fd >= 0 || errno != ENOENT) return fd;
    const int created = ::open(file.c_str(), flags | O_CREAT | O_EXCL, kFileMode);
    if (created >= 0) {
      ::fchmod(created, kFileMode);  // the umask only took bits away
      return created;
    }
    if (errno != EEXIST) return -1;
    // Another process made it meanwhile: open that one.
  }
}

}  // namespace quillon::host
