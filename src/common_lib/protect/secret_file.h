// Small files that hold a secret of a development stand-in: readable and
// writable by their owner only, written whole and atomically.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::secret_file {

// The file's content, or nothing when it does not exist. Throws
// std::system_error when it cannot be read, and std::runtime_error when it is
// not a regular file of this user or others may read or write it.
std::optional<std::string> read(const std::filesystem::path& file);

// Replaces the file's content at once (mode 0600): a reader sees the old
// content or the new one, never a mix. Throws std::system_error.
void replace(const std::filesystem::path& file, std::string_view content);

// Creates the file with this content (mode 0600) unless it exists; returns
// false, leaving it untouched, when it does. Throws std::system_error.
bool create(const std::filesystem::path& file, std::string_view content);

}  // namespace quillon::secret_file
