// Constants of the command-line front end, fixed once at start-up.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::logging {
class Logger;
}

namespace quillon::ui {

inline constexpr std::string_view HOST = "localhost";

// The accepted values of --action, in order.
inline constexpr std::string_view ACTION_REG = "reg";
inline constexpr std::string_view ACTION_INFO = "info";

// "ui_DD_MM_YYYY_HH_MM_SS.log" for a local time.
std::string make_ui_log_name(const std::tm& local_time);

// Creates UI_LOG_PATH (~/.Quillon/UI, with missing parents; a failure is not
// caught) and fixes UI_LOG_NAME from the local time. Runs once; later calls
// do nothing.
void init_ui_params();

// Both are fixed by init_ui_params().
const std::filesystem::path& UI_LOG_PATH();
const std::string& UI_LOG_NAME();

// The front end's logger, named UI_LOG_NAME.
logging::Logger& ui_logger();

// --- the desktop window ----------------------------------------------------

inline constexpr std::string_view WINDOW_TITLE = "Quillon Download Client";
inline constexpr int WINDOW_WIDTH = 800;
inline constexpr int WINDOW_HEIGHT = 600;
inline constexpr std::string_view UI_LOCK_FILE = "ui.lock";
// The major kernel release of macOS 10.14.
inline constexpr int MAC_OS_VERSION_MOJAVE = 18;

// ~/.Quillon, the folder of the single-instance lock file.
std::filesystem::path UI_LOCK_PATH();

// The renderer of the window: "edgechromium" on "win32", the platform's
// default (nothing) elsewhere.
std::optional<std::string_view> GUI_ENGINE();

}  // namespace quillon::ui
