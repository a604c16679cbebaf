/*
 * Reads and writes small owner-only files. Both writers first fill a temporary file beside the
 * target, then give it its final name in one step: replace renames over whatever is there, while
 * create links and so yields to an existing file. Reading checks ownership and mode on the opened
 * descriptor before taking any content.
 */
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "common_lib/host/file_modes.h"
#include "common_lib/protect/secret_file.h"

namespace quillon::secret_file {

namespace {

[[noreturn]] void raise_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Owns one descriptor and closes it on every exit path. A negative value is accepted and never
// closed, so callers can wrap the result of open first and test it afterwards.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

void write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      raise_errno("cannot write secret file");
    }
    // A write may take only part of the data: if 60 of 100 bytes went out, the next round offers
    // the remaining 40.
    content.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Writes the content to a new private file beside the target and returns its
// path; the caller moves it into place.
std::filesystem::path write_temporary(const std::filesystem::path& file, std::string_view content) {
  host::create_folders(file.parent_path());
  // The temporary file shares the target's folder because rename and link cannot cross file
  // systems. mkstemp fills in the X characters within name itself, so name is the real path
  // afterwards.
  std::string name = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  Fd fd(::mkstemp(name.data()));  // mkstemp creates the file with mode 0600
  if (fd.get() < 0) raise_errno("cannot create secret file");
  try {
    if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) raise_errno("cannot protect secret file");
    write_all(fd.get(), content);
    // Flushed before the caller moves the file into place, so the final name is not given to data
    // still waiting to be written.
    if (::fsync(fd.get()) != 0) raise_errno("cannot write secret file");
  } catch (...) {
    ::unlink(name.c_str());
    throw;
  }
  return name;
}

}  // namespace

std::optional<std::string> read(const std::filesystem::path& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    raise_errno("cannot open secret file");
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) raise_errno("cannot inspect secret file");
  // Any group or other permission bit refuses the file: 0640 & 077 leaves 040, while 0600 leaves
  // 0.
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    throw std::runtime_error("secret file is not private to its owner");
  }
  std::string content;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      OPENSSL_cleanse(content.data(), content.size());
      raise_errno("cannot read secret file");
    }
    if (got == 0) break;
    // Append must never reallocate by itself. A first full chunk reserves 8192 bytes, so a second
    // fits without growth.
    if (content.size() + static_cast<std::size_t>(got) > content.capacity()) {
      // Grow by hand so that the old storage is cleansed, not just freed.
      std::string bigger;
      bigger.reserve(2 * (content.size() + static_cast<std::size_t>(got)));
      bigger.assign(content);
      OPENSSL_cleanse(content.data(), content.size());
      content.swap(bigger);
    }
    content.append(chunk, static_cast<std::size_t>(got));
  }
  OPENSSL_cleanse(chunk, sizeof chunk);
  return content;
}

void replace(const std::filesystem::path& file, std::string_view content) {
  const std::filesystem::path temporary = write_temporary(file, content);
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    // Saved first, since unlink may overwrite errno.
    const int error = errno;
    ::unlink(temporary.c_str());
    throw std::system_error(error, std::generic_category(), "cannot replace secret file");
  }
}

bool create(const std::filesystem::path& file, std::string_view content) {
  const std::filesystem::path temporary = write_temporary(file, content);
  // link() refuses an existing target, so two processes creating the file at
  // once end up sharing the first one's content.
  const int rc = ::link(temporary.c_str(), file.c_str());
  const int error = errno;
  ::unlink(temporary.c_str());
  if (rc == 0) return true;
  if (error == EEXIST) return false;
  throw std::system_error(error, std::generic_category(), "cannot create secret file");
}

}  // namespace quillon::secret_file
