// The modes of what the programs create, whatever the umask of the process
// that starts them: every folder 0755, every file 0644 (the README's files
// table says who may write what). A file that is replaced keeps the mode it
// had (atomic_file.h). On Windows the folders and files get the default
// access of their parent folder, and the modes are not used.
#pragma once

#include <filesystem>
#include <system_error>

namespace quillon::host {

inline constexpr unsigned kFolderMode = 0755;
inline constexpr unsigned kFileMode = 0644;

// Creates dir and every missing folder above it, each with kFolderMode.
// Folders that exist already, also those another process makes meanwhile,
// are left as they are. Returns false with ec set when a folder cannot be
// made.
bool create_folders(const std::filesystem::path& dir, std::error_code& ec);

// As above; a failure throws std::filesystem::filesystem_error.
void create_folders(const std::filesystem::path& dir);

#ifndef _WIN32
// Opens file with flags (open(2)'s, without O_CREAT, O_EXCL and O_TRUNC,
// close-on-exec added); a missing file is created with kFileMode, an
// existing one keeps its mode. Returns the descriptor, or -1 with errno set.
int open_or_create(const std::filesystem::path& file, int flags);
#endif

}  // namespace quillon::host
