// A log file that several writers append to and roll over together: other
// processes, or other destinations of this one. One implementation file per
// operating system.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

namespace quillon::host {

// A file open for appending in binary mode, written straight through to the
// system with no buffer of its own; child processes do not inherit it.
// Other writers may rename or delete the file while it is open here (on
// Windows every sharing mode is granted). Not safe for concurrent use: the
// destination that owns it serialises its calls.
class LogFile {
 public:
  // How long lock() waits for another holder.
  static constexpr std::chrono::seconds kLockWait{10};

  // Nothing is opened yet. Paths are taken as the system's own (wide on
  // Windows).
  explicit LogFile(std::filesystem::path file);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Opens the file the path names now, creating it when missing, and
  // closes the one held before. Throws std::system_error.
  void open();
  void close();
  bool is_open() const;
  // The size of the file held as the system sees it now, other writers'
  // data included. Throws std::system_error.
  std::uintmax_t size() const;
  // Writes all of text at the end of the file held, as one piece that no
  // other writer's text splits. Throws std::system_error.
  void append(std::string_view text);
  // Whether the path still names the file held: false once another writer
  // has renamed it away, or when nothing is at the path.
  bool at_path() const;

  // The lock that every writer of this path takes, in every process and in
  // this one (two LogFile objects on one path exclude each other): an
  // exclusive flock on the file's folder on POSIX, a named mutex derived
  // from the full path on Windows; no file is made for it. A holder that
  // dies frees it. lock() waits at most kLockWait and then throws
  // std::system_error; unlock() on the thread that locked.
  void lock();
  void unlock();

 private:
  struct Native;
  std::filesystem::path path_;
  std::unique_ptr<Native> native_;
};

// Deletes a rolled-over file so that its name is free at once, even while
// another writer still holds the file open (Windows keeps the name of such
// a file taken until the last handle closes: it is renamed to a unique name
// first). A missing file is no error.
void remove_log_backup(const std::filesystem::path& file, std::error_code& ec);

}  // namespace quillon::host
