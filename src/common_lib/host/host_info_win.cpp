#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "common_lib/host/host_info.h"
#include "common_lib/host/win_system.h"

namespace quillon::host {

namespace {

using win_system::to_utf8;
using win_system::to_wide;

std::optional<std::wstring> wide_env(const wchar_t* name) {
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD written = ::GetEnvironmentVariableW(name, value.data(), size);
  value.resize(written);
  return value;
}

using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);

// RtlGetVersion reports the true version; GetVersionEx is capped by the
// manifest's compatibility list.
std::optional<OSVERSIONINFOW> true_version() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return std::nullopt;
  // Through void(*)(), the type GCC accepts as a stand-in for any function.
  auto fn = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void (*)()>(::GetProcAddress(ntdll, "RtlGetVersion")));
  if (fn == nullptr) return std::nullopt;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (fn(&info) != 0) return std::nullopt;
  return info;
}

}  // namespace

std::string machine_architecture() {
  SYSTEM_INFO info{};
  ::GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      return "AMD64";
    case PROCESSOR_ARCHITECTURE_ARM64:
      return "ARM64";
    case PROCESSOR_ARCHITECTURE_INTEL:
      return "x86";
    case PROCESSOR_ARCHITECTURE_ARM:
      return "ARM";
    default:
      break;
  }
  if (auto env = get_env("PROCESSOR_ARCHITEW6432")) return *env;
  return get_env("PROCESSOR_ARCHITECTURE").value_or("");
}

std::string os_release() {
  const auto v = true_version();
  if (!v) return "";
  if (v->dwMajorVersion == 10) return v->dwBuildNumber >= 22000 ? "11" : "10";
  if (v->dwMajorVersion == 6) {
    switch (v->dwMinorVersion) {
      case 0:
        return "Vista";
      case 1:
        return "7";
      case 2:
        return "8";
      case 3:
        return "8.1";
      default:
        break;
    }
  }
  return std::to_string(v->dwMajorVersion) + "." + std::to_string(v->dwMinorVersion);
}

std::string timezone_offset() {
  TIME_ZONE_INFORMATION tz{};
  if (::GetTimeZoneInformation(&tz) == TIME_ZONE_ID_INVALID) return "+0000";
  // Bias is in minutes west of UTC; the standard bias adds to it outside
  // daylight saving.
  const long offset = -(static_cast<long>(tz.Bias) + static_cast<long>(tz.StandardBias));
  const long minutes = offset < 0 ? -offset : offset;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%c%02ld%02ld", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return buf;
}

std::filesystem::path executable_dir() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) throw std::runtime_error("GetModuleFileNameW failed");
    if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n)).parent_path();
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::string> get_env(const char* name) {
  auto value = wide_env(to_wide(name).c_str());
  if (!value) return std::nullopt;
  return to_utf8(*value);
}

std::filesystem::path home_dir() {
  if (auto profile = wide_env(L"USERPROFILE"); profile && !profile->empty()) return *profile;
  auto drive = wide_env(L"HOMEDRIVE");
  auto path = wide_env(L"HOMEPATH");
  if (drive && path) return *drive + *path;
  throw std::runtime_error("The user's home folder is not known");
}

std::tm local_time(std::time_t t) {
  std::tm tm{};
  ::localtime_s(&tm, &t);
  return tm;
}

}  // namespace quillon::host
