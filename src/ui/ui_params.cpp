#include "ui/ui_params.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "common_lib/base/run_once.h"
#include "common_lib/host/file_modes.h"
#include "common_lib/host/host_info.h"
#include "common_lib/logging/logger.h"
#include "platform/platform.h"

namespace quillon::ui {
namespace {

struct UiParams {
  std::filesystem::path log_path;
  std::string log_name;
};

// Built on first use, so it is ready even for callers that run during static initialisation.
UiParams& params() {
  static UiParams p;
  return p;
}

// The home folder may be missing or a file: the body may throw (run_once.h).
OnceFlag init_once;

std::tm local_now() {
  return host::local_time(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
}

}  // namespace

std::string make_ui_log_name(const std::tm& t) {
  std::array<char, 64> buf{};
  // tm_mon counts from 0 and tm_year from 1900: 11 and 100 are written as 12 and 2000.
  std::snprintf(buf.data(), buf.size(), "ui_%02d_%02d_%04d_%02d_%02d_%02d.log", t.tm_mday,
                t.tm_mon + 1, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return buf.data();
}

void init_ui_params() {
  init_once.run([] {
    auto& p = params();
    p.log_path = host::home_dir() / ".Quillon" / "UI";
    host::create_folders(p.log_path);
    p.log_name = make_ui_log_name(local_now());
  });
}

const std::filesystem::path& UI_LOG_PATH() {
  return params().log_path;
}
const std::string& UI_LOG_NAME() {
  return params().log_name;
}

logging::Logger& ui_logger() {
  return logging::get_logger(UI_LOG_NAME());
}

std::filesystem::path UI_LOCK_PATH() {
  return host::home_dir() / ".Quillon";
}

std::optional<std::string_view> GUI_ENGINE() {
  if (current_platform() == Platform::windows) return "edgechromium";
  return std::nullopt;
}

}  // namespace quillon::ui
