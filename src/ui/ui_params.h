// Constants of the command-line front end, fixed once at start-up.
#pragma once

#include <ctime>
#include <filesystem>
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

}  // namespace quillon::ui
