/// The configuration's parameters: the application data folder and its log
/// folder, the configuration files' names and keys, and the internal token.
/// The constants that other parts of the library share as well are in
/// base/shared_constants.h, the log file constants in logging/logger.h.
/// @file
/// @brief The application data folder, the configuration files' names and keys,
/// and the internal token. Every call may be made from any thread (the paths and
/// the token are computed once, under a lock or as a static).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common_lib/base/internal/shared_constants.h"
#include "platform/platform.h"

namespace quillon {

// --- application paths ---------------------------------------------------

/// @var quillon::AppPaths::application_path
/// The folder of the running program (a packaged build) or of the library (a development build).
/// @var quillon::AppPaths::application_data_save_path
/// The data folder: internal, client.cfg and logs/.
/// @var quillon::AppPaths::log_path
/// The log folder, logs/ of the data folder.

/// The folders of this process.
struct AppPaths {
  std::filesystem::path application_path;            // APPLICATION_PATH
  std::filesystem::path application_data_save_path;  // APPLICATION_DATA_SAVE_PATH
  std::filesystem::path log_path;                    // LOG_PATH
};

/// @var quillon::PathInputs::platform
/// The platform whose rules apply.
/// @var quillon::PathInputs::packaged
/// Packaged or development build.
/// @var quillon::PathInputs::executable_dir
/// Folder of the running program.
/// @var quillon::PathInputs::library_dir
/// Folder of the library in a development build.
/// @var quillon::PathInputs::allusersprofile
/// ALLUSERSPROFILE, if set.
/// @var quillon::PathInputs::cwd
/// The current working directory.
/// @var quillon::PathInputs::system_root
/// Root of the system folders.

/// What the path rules depend on; the product fills it from the build and the
/// host, tests from a table.
struct PathInputs {
  Platform platform = Platform::other;         // the platform the rules are those of
  bool packaged = true;                        // packaged or development build
  std::filesystem::path executable_dir;        // folder of the running program
  std::filesystem::path library_dir;           // folder of this unit in a development build
  std::optional<std::string> allusersprofile;  // ALLUSERSPROFILE, if set
  std::filesystem::path cwd;                   // current working directory
  std::filesystem::path system_root = "/";     // root of the system folders ("/Library")
};

/// Applies the data folder rules. Fails (std::runtime_error) on a packaged
/// Windows build without ALLUSERSPROFILE.
AppPaths compute_app_paths(const PathInputs& in);

/// The paths of this process, computed once.
/// The reference stays valid for the life of the process.
/// @throws std::runtime_error as compute_app_paths() does.
const AppPaths& app_paths();
/// The data folder of this process (app_paths()).
inline const std::filesystem::path& APPLICATION_DATA_SAVE_PATH() {
  return app_paths().application_data_save_path;
}
/// The log folder of this process (app_paths()).
inline const std::filesystem::path& LOG_PATH() {
  return app_paths().log_path;
}

// Creates a folder with its parents; an existing folder is fine. A permission
// failure is ignored when ignore_permission is set, and remembered for the
// folder.
void make_dirs(const std::filesystem::path& dir, bool ignore_permission);

/// The permission failure that make_dirs ignored for the folder that should
/// hold file, while that folder is still missing: the cause a later write of
/// the file reports, instead of the missing folder.
std::optional<std::error_code> ignored_folder_failure(const std::filesystem::path& file);

/// @fn void quillon::make_dirs(const std::filesystem::path& dir, bool ignore_permission)
/// Creates a folder with its parents; an existing folder is fine. A permission
/// failure is ignored when ignore_permission is set, and remembered for the
/// folder (ignored_folder_failure()).
/// @throws std::filesystem::filesystem_error when the folder cannot be made.

// --- configuration ---------------------------------------------------------

/// Name of the internal file in the data folder.
inline constexpr std::string_view INTERNAL_CONFIG_FILE = "internal";
/// Name of the user-editable file in the data folder.
inline constexpr std::string_view EXTERNAL_CONFIG_FILE = "client.cfg";

/// The internal file's section.
inline constexpr std::string_view INTERNAL = "INTERNAL";
/// Key of the local service's port.
inline constexpr std::string_view PORT = "port";
/// Key of the internal token.
inline constexpr std::string_view TOKEN = "token";
/// Key of the full-disk-access flag.
inline constexpr std::string_view FULL_DISK = "show_fd_access";
/// The local service's default port.
inline constexpr std::int64_t DEFAULT_PORT = 5001;

/// client.cfg's section.
inline constexpr std::string_view CLIENT_CONFIG = "CONFIG";
/// Key of the worker count.
inline constexpr std::string_view WORKER_COUNT = "worker_count";
/// Key of the debug-logging switch.
inline constexpr std::string_view DEBUG_LOG = "debug_log";
/// Key of the metadata thread count.
inline constexpr std::string_view METADATA_THREAD = "metadata_thread";
/// Key of the data thread count.
inline constexpr std::string_view DATA_THREAD = "data_thread";
/// Default worker count.
inline constexpr std::int64_t DEFAULT_WORKERS = 3;
/// Default thread counts.
inline constexpr std::int64_t DEFAULT_THREAD_COUNT = 30;

/// The internal token of this process: 44 characters of URL-safe Base64 of 32
/// bytes from RAND_bytes, drawn at the first call and kept for the process.
/// @throws std::runtime_error as draw_internal_token() does (a later call tries again).
const std::string& internal_token();
/// Draws a new token of that form; fails (std::runtime_error) when the random
/// generator does.
std::string draw_internal_token();

}  // namespace quillon
