// Whole-file replacement that no reader ever sees half done: the new text is
// written to a temporary file beside the target, flushed to the disk, and
// renamed over the target in one step. Several processes rewrite the
// configuration files without a lock, so a truncated file must never be
// visible.
#pragma once

#include <filesystem>
#include <string_view>

namespace quillon::fsutil {

// Replaces the content of target with content. A failure reaches the caller
// and leaves the old file as it was and no temporary file behind.
void replace_file_contents(const std::filesystem::path& target, std::string_view content);

// The temporary file that replace_file_contents uses for target when called
// from this thread: beside the target, named after it, the process and the
// thread, so that concurrent writers never share one.
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

namespace detail {

// Per platform.
unsigned long current_process_id();
// Creates or truncates file, writes content and flushes it to the disk. When
// a step after the creation fails, the file is removed before the failure is
// raised.
void write_synced(const std::filesystem::path& file, std::string_view content);
// Renames from over to, replacing it atomically.
void rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace detail

}  // namespace quillon::fsutil
