#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common_lib/host/host_info.h"
#include "support/child_process.h"

namespace quillon::testing {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

std::wstring widen(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).native();
}

HANDLE as_handle(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
  if (!::CreatePipe(&in_read, &in_write, &inherit, 0)) fail("pipe");
  if (!::CreatePipe(&out_read, &out_write, &inherit, 0)) fail("pipe");
  ::SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  std::wstring line;
  for (const auto& arg : argv) {
    if (!line.empty()) line += L' ';
    line += L"\"" + widen(arg) + L"\"";
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  const BOOL started = ::CreateProcessW(widen(argv.front()).c_str(), line.data(), nullptr, nullptr,
                                        TRUE, 0, nullptr, nullptr, &startup, &info);
  const DWORD error = ::GetLastError();
  ::CloseHandle(in_read);
  ::CloseHandle(out_write);
  if (!started) {
    ::CloseHandle(in_write);
    ::CloseHandle(out_read);
    ::SetLastError(error);
    fail("cannot start " + argv.front());
  }
  ::CloseHandle(info.hThread);
  pid_ = info.dwProcessId;
  process_ = reinterpret_cast<std::intptr_t>(info.hProcess);
  in_ = reinterpret_cast<std::intptr_t>(in_write);
  out_ = reinterpret_cast<std::intptr_t>(out_read);
}

ChildProcess::~ChildProcess() {
  if (!waited_) {
    ::TerminateProcess(as_handle(process_), 9);
    ::WaitForSingleObject(as_handle(process_), 30000);
  }
  ::CloseHandle(as_handle(in_));
  ::CloseHandle(as_handle(out_));
  ::CloseHandle(as_handle(process_));
}

std::string ChildProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (const auto end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // An anonymous pipe cannot be waited on: look, then read what is there.
    DWORD available = 0;
    if (!::PeekNamedPipe(as_handle(out_), nullptr, 0, nullptr, &available, nullptr)) {
      throw std::runtime_error("the child's output ended");
    }
    if (available > 0) {
      char buffer[512];
      DWORD n = 0;
      if (!::ReadFile(as_handle(out_), buffer, std::min<DWORD>(available, sizeof buffer), &n,
                      nullptr)) {
        throw std::runtime_error("the child's output ended");
      }
      buffered_.append(buffer, n);
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw std::runtime_error("no line from the child in time");
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

void ChildProcess::write_line(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  if (!::WriteFile(as_handle(in_), text.data(), static_cast<DWORD>(text.size()), &written,
                   nullptr) ||
      written != text.size()) {
    fail("write to the child");
  }
}

void ChildProcess::kill_hard() {
  ::TerminateProcess(as_handle(process_), 9);
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (waited_) return status_;
  if (::WaitForSingleObject(as_handle(process_), static_cast<DWORD>(timeout.count())) !=
      WAIT_OBJECT_0) {
    throw std::runtime_error("the child has not ended in time");
  }
  DWORD code = 0;
  ::GetExitCodeProcess(as_handle(process_), &code);
  waited_ = true;
  status_ = static_cast<int>(code);
  return status_;
}

std::filesystem::path test_child_program() {
  return host::executable_dir() / "quillon_test_child.exe";
}

}  // namespace quillon::testing
