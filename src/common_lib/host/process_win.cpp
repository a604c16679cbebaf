#include <windows.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <limits>
#include <system_error>
#include <thread>

#include "common_lib/base/c_boundary.h"
#include "common_lib/host/internal/process.h"

namespace quillon::process {

namespace {

[[noreturn]] void throw_last_error(const std::string& what) {
  throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

std::wstring widen(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).native();
}

class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  void reset() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

std::wstring system_folder() {
  wchar_t buffer[MAX_PATH];
  const UINT size = ::GetSystemDirectoryW(buffer, MAX_PATH);
  if (size == 0 || size >= MAX_PATH) throw_last_error("cannot find the system folder");
  return std::wstring(buffer, size);
}

// A bare program name is looked up in the system folder and its wbem
// subfolder (where wmic lives), never in the current folder or PATH.
std::wstring resolve(const std::string& program) {
  std::wstring name = widen(program);
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return name;
  if (name.find(L'.') == std::wstring::npos) name += L".exe";
  const std::wstring system = system_folder();
  for (const std::wstring& folder : {system, system + L"\\wbem"}) {
    const std::wstring candidate = folder + L"\\" + name;
    if (::GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) return candidate;
  }
  ::SetLastError(ERROR_FILE_NOT_FOUND);
  throw_last_error("cannot start " + program);
}

// One argument as the C runtime of the child splits its command line.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  const bool quote = arg.empty() || arg.find_first_of(L" \t") != std::wstring::npos;
  if (quote) line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * (quote ? 2 : 1), L'\\');
  if (quote) line += L'"';
}

Result spawn_and_collect(const std::wstring& program, std::wstring command_line,
                         const std::string& name, Timeout timeout) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_raw = nullptr;
  HANDLE write_raw = nullptr;
  if (!::CreatePipe(&read_raw, &write_raw, &inherit, 0)) throw_last_error("cannot make a pipe");
  Handle read_end(read_raw);
  Handle write_end(write_raw);
  ::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  Handle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr));
  Handle null_err(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr));
  if (null_in.get() == INVALID_HANDLE_VALUE || null_err.get() == INVALID_HANDLE_VALUE) {
    throw_last_error("cannot open the null device");
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in.get();
  startup.hStdOutput = write_end.get();
  startup.hStdError = null_err.get();
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &info)) {
    throw_last_error("cannot start " + name);
  }
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  write_end.reset();
  null_in.reset();
  null_err.reset();

  Result result;
  // The child may write more than a pipe holds before it ends: read while
  // waiting. The thread's failure (no memory for the output) comes back
  // here as a value, rethrown after the join.
  std::exception_ptr read_failure;
  std::thread reader([&] {
    char buffer[8192];
    DWORD n = 0;
    read_failure = c_boundary::capture([&] {
      while (::ReadFile(read_end.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) {
        result.output.append(buffer, n);
      }
    });
    // After a failure the pipe is still drained, so the child is not left
    // blocked on a full pipe.
    while (read_failure && ::ReadFile(read_end.get(), buffer, sizeof buffer, &n, nullptr) &&
           n > 0) {
    }
  });
  const DWORD limit = timeout ? static_cast<DWORD>(std::min<long long>(
                                    timeout->count(), std::numeric_limits<DWORD>::max() - 1))
                              : INFINITE;
  const DWORD waited = ::WaitForSingleObject(process.get(), limit);
  if (waited != WAIT_OBJECT_0) {
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), INFINITE);
    reader.join();
    throw TimeoutError("Command '" + name + "' timed out");
  }
  reader.join();
  if (read_failure) std::rethrow_exception(read_failure);
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) throw_last_error("cannot read the exit status");
  result.status = static_cast<int>(code);
  return result;
}

}  // namespace

Result run(const std::vector<std::string>& argv, Timeout timeout) {
  if (argv.empty()) throw std::invalid_argument("a command needs a program");
  std::wstring line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line += L' ';
    append_quoted(line, widen(arg));
  }
  return spawn_and_collect(resolve(argv.front()), line, argv.front(), timeout);
}

Result run_shell(const std::string& command, Timeout timeout) {
  const std::wstring shell = system_folder() + L"\\cmd.exe";
  return spawn_and_collect(shell, L"\"" + shell + L"\" /c \"" + widen(command) + L"\"", "cmd.exe",
                           timeout);
}

void terminate(std::int64_t pid) {
  if (pid <= 0 || pid > std::numeric_limits<DWORD>::max()) {
    throw std::invalid_argument("not a process id: " + std::to_string(pid));
  }
  Handle process(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
  if (process.get() == nullptr) throw_last_error("cannot open process " + std::to_string(pid));
  // The exit code the C runtime gives a process ended by SIGTERM.
  if (!::TerminateProcess(process.get(), 15)) {
    throw_last_error("cannot end process " + std::to_string(pid));
  }
}

}  // namespace quillon::process
