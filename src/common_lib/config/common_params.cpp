#include "common_lib/config/common_params.h"

#include <openssl/rand.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "common_lib/base/program_start_guard.h"
#include "common_lib/base/qx_client_params.h"
#include "common_lib/config/config_seams.h"
#include "common_lib/host/file_modes.h"
#include "common_lib/host/host_info.h"
#include "common_lib/text/base64.h"
#include "platform/platform.h"

#ifndef QUILLON_DEV_APPLICATION_PATH
#error "QUILLON_DEV_APPLICATION_PATH must be defined by the build"
#endif

namespace quillon {

namespace {

constexpr std::size_t kTokenBytes = 32;

std::filesystem::path platform_data_root(const PathInputs& in,
                                         const std::filesystem::path& application_path) {
  if (!in.packaged) return application_path;
  if (in.platform == Platform::windows) {
    if (!in.allusersprofile) throw std::runtime_error("ALLUSERSPROFILE is not set");
    return *in.allusersprofile;
  }
  if (in.platform == Platform::macos) return in.system_root / "Library" / "Application Support";
  return {};  // stays relative to the working directory
}

PathInputs host_path_inputs() {
  PathInputs in;
  in.platform = current_platform();
  in.packaged = IS_PACKAGED_BUILD;
  in.executable_dir = host::executable_dir();
  in.library_dir = QUILLON_DEV_APPLICATION_PATH;
  in.allusersprofile = host::get_env("ALLUSERSPROFILE");
  in.cwd = std::filesystem::current_path();
  in.system_root = system_root();
  return in;
}

std::mutex g_paths_mutex;
AppPaths g_paths;
bool g_paths_computed = false;

bool is_permission_failure(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

// The folders whose permission failure make_dirs ignored, with that failure.
std::mutex g_ignored_mutex;
std::vector<std::pair<std::filesystem::path, std::error_code>> g_ignored;

void remember_ignored(const std::filesystem::path& dir, const std::error_code& ec) {
  const auto folder = dir.lexically_normal();
  std::lock_guard lock(g_ignored_mutex);
  std::erase_if(g_ignored, [&](const auto& entry) { return entry.first == folder; });
  g_ignored.emplace_back(folder, ec);
}

}  // namespace

AppPaths compute_app_paths(const PathInputs& in) {
  AppPaths paths;
  paths.application_path = in.packaged ? in.executable_dir : in.library_dir;
  auto data = platform_data_root(in, paths.application_path) / std::string(COMPANY_NAME) /
              std::string(QX_CLIENT_FOLDER_NAME);
  if (data.is_relative()) data = in.cwd / data;
  paths.application_data_save_path = data.lexically_normal();
  paths.log_path = paths.application_data_save_path / "logs";
  return paths;
}

const AppPaths& app_paths() {
  // References handed out stay valid: the object is only ever reassigned in
  // place, and only by tests.
  std::lock_guard lock(g_paths_mutex);
  if (!g_paths_computed) {
    g_paths = compute_app_paths(host_path_inputs());
    g_paths_computed = true;
  }
  return g_paths;
}

void reset_app_paths_for_testing() {
  std::lock_guard lock(g_paths_mutex);
  g_paths_computed = false;
}

void make_dirs(const std::filesystem::path& dir, bool ignore_permission) {
  std::error_code ec;
  host::create_folders(dir, ec);
  if (!ec) return;
  if (ignore_permission && is_permission_failure(ec)) {
    remember_ignored(dir, ec);
    return;
  }
  throw std::filesystem::filesystem_error("cannot create folder", dir, ec);
}

std::optional<std::error_code> ignored_folder_failure(const std::filesystem::path& file) {
  const auto folder = file.lexically_normal().parent_path();
  std::error_code ec;
  if (std::filesystem::exists(folder, ec) || ec) return std::nullopt;
  std::lock_guard lock(g_ignored_mutex);
  for (const auto& [dir, failure] : g_ignored) {
    if (dir == folder) return failure;
  }
  return std::nullopt;
}

std::string draw_internal_token() {
  unsigned char bytes[kTokenBytes];
  require_program_start();
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    throw std::runtime_error("the random generator failed to draw the internal token");
  }
  return base64::urlsafe_b64encode(
      std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

const std::string& internal_token() {
  static const std::string token = draw_internal_token();
  return token;
}

}  // namespace quillon
