/// @file
/// A named lock between processes, keyed by a file path: a named kernel mutex
/// on Windows (no file is made), an exclusive flock on the lock file
/// elsewhere. The desktop window holds it for its whole life to keep a second
/// window out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace quillon {

/// The native handle of a held lock: the mutex HANDLE on Windows, the open
/// lock file's descriptor on POSIX. Move-only. Destroying it does not unlock:
/// a holder that never calls file_unlock keeps the lock until its process
/// ends, which is how the desktop window holds it.
class LockHandle {
 public:
  /// The native handle's type.
  using native_handle_type = std::intptr_t;

  /// Takes ownership of a held lock's handle.
  explicit LockHandle(native_handle_type handle) noexcept : handle_(handle) {}
  /// Takes the lock over from other (which becomes kNone).
  LockHandle(LockHandle&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  /// Takes the lock over from other (which becomes kNone).
  LockHandle& operator=(LockHandle&& other) noexcept {
    handle_ = std::exchange(other.handle_, kNone);
    return *this;
  }
  /// Not copyable.
  LockHandle(const LockHandle&) = delete;
  /// Not copyable.
  LockHandle& operator=(const LockHandle&) = delete;
  /// Does not unlock (see the class).
  ~LockHandle() = default;

  /// kNone once moved from.
  native_handle_type native_handle() const noexcept { return handle_; }
  /// The handle of no lock.
  static constexpr native_handle_type kNone = -1;

 private:
  native_handle_type handle_;
};

/// Takes the lock named by fname, creating its parent folder first. With nb
/// the attempt does not wait. Returns the handle and true when taken, nothing
/// and false when not (held elsewhere, or the wait failed).
///
/// Throws std::system_error when the parent folder cannot be made, the mutex
/// cannot be created or opened, or the lock file cannot be opened; on POSIX a
/// relative path throws std::runtime_error("Only abs path supported.").
std::pair<std::optional<LockHandle>, bool> file_lock(const std::string& fname, bool nb = false);

/// Releases a lock taken by file_lock and closes its handle. On Windows call
/// it on the thread that took the lock: only the owning thread may release a
/// mutex. Throws std::system_error when the system refuses; the handle is
/// closed either way.
void file_unlock(LockHandle handle);

namespace file_lock_detail {
/// The platform part of file_lock, after the parent folder step.
std::pair<std::optional<LockHandle>, bool> lock(const std::string& fname, bool nb);
}  // namespace file_lock_detail

}  // namespace quillon
