// Facts about the host that differ by operating system; one implementation
// file per operating system.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::host {

// The machine architecture as the operating system names it (AMD64, x86_64,
// arm64).
std::string machine_architecture();

// The operating system's release (on Windows the release name such as "10",
// elsewhere the kernel release).
std::string os_release();

// The local time zone's standard offset from UTC, without daylight saving,
// as a sign and four digits ("+0530", "-0800").
std::string timezone_offset();

// The folder of the running executable.
std::filesystem::path executable_dir();

// The value of an environment variable, if set.
std::optional<std::string> get_env(const char* name);

// The user's home folder. Fails (std::runtime_error) when the system names
// none.
std::filesystem::path home_dir();

// The local calendar time of t.
std::tm local_time(std::time_t t);

// A file open for appending in binary mode, written straight through to the
// system with no buffer of its own; child processes do not inherit it.
class AppendFile {
 public:
  // Opens the file, creating it when missing; check is_open() (errno tells
  // why it failed). Paths are taken as the system's own (wide on Windows).
  explicit AppendFile(const std::filesystem::path& file);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // The file's size as the system sees it now, other writers' data included;
  // nullopt with errno set on failure.
  std::optional<std::uintmax_t> size() const;
  // Writes all of text at the end of the file; false with errno set on
  // failure.
  bool write(std::string_view text) const;

 private:
  int fd_ = -1;
};

}  // namespace quillon::host
