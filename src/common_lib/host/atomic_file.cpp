#include "common_lib/host/atomic_file.h"

#include <functional>
#include <sstream>
#include <system_error>
#include <thread>

namespace quillon::fsutil {

std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
  std::ostringstream name;
  name << '.' << target.filename().string() << '.' << detail::current_process_id() << '-'
       << std::hex << std::hash<std::thread::id>{}(std::this_thread::get_id()) << ".tmp";
  return target.parent_path() / name.str();
}

void replace_file_contents(const std::filesystem::path& target, std::string_view content) {
  const auto temporary = temporary_path_for(target);
  detail::write_synced(temporary, content);
  try {
    detail::rename_over(temporary, target);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
}

}  // namespace quillon::fsutil
