#include <windows.h>

#include <filesystem>
#include <optional>
#include <stdexcept>

#include "run_probe.h"

namespace quillon::testing {

namespace {

std::wstring wide(const std::string& text) {
  return std::filesystem::u8path(text).wstring();
}

std::optional<std::wstring> get_variable(const std::wstring& name) {
  const DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name.c_str(), value.data(), size));
  return value;
}

// Sets the child's variables in this process, which the child inherits, and
// puts the old values back when the run ends.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::map<std::string, std::string>& env) {
    for (const auto& [name, value] : env) {
      const std::wstring key = wide(name);
      saved_.emplace(key, get_variable(key));
      SetEnvironmentVariableW(key.c_str(), value.empty() ? nullptr : wide(value).c_str());
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [key, value] : saved_) {
      SetEnvironmentVariableW(key.c_str(), value ? value->c_str() : nullptr);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::map<std::wstring, std::optional<std::wstring>> saved_;
};

// Arguments here are plain words; the program path is quoted for spaces.
std::wstring command_line(const std::string& program, const std::vector<std::string>& args) {
  std::wstring line = L"\"" + wide(program) + L"\"";
  for (const auto& arg : args) line += L" " + wide(arg);
  return line;
}

}  // namespace

ProbeRun run_probe(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0))
    throw std::runtime_error("CreatePipe failed");
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  std::wstring line = command_line(program, args);
  BOOL started = FALSE;
  {
    ScopedEnvironment scoped(env);
    started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &child);
  }
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    throw std::runtime_error("CreateProcessW failed for " + program);
  }

  ProbeRun run;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0)
    run.output.append(buffer, n);
  CloseHandle(read_end);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 0;
  if (GetExitCodeProcess(child.hProcess, &status)) run.status = static_cast<int>(status);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return run;
}

}  // namespace quillon::testing
