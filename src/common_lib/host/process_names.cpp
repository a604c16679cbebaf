#include "common_lib/host/process_names.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "common_lib/base/internal/shared_constants.h"
#include "common_lib/host/host_info.h"

namespace quillon {

namespace {

std::mutex process_name_mutex;
std::optional<std::string> process_name;  // unset until the first query or set
// Counts the changes of process_name, so that each thread can keep a copy
// and take the lock only when the name has changed.
std::atomic<unsigned> process_name_version{0};

// Static initialisation runs on the thread that starts the program, so this
// is the main thread's id whichever thread logs first. Before it is set, only
// other static initialisers can ask, and they run on that same thread.
std::thread::id main_thread_id = std::this_thread::get_id();
std::atomic<int> next_thread_number{1};
thread_local std::optional<std::string> thread_name;

}  // namespace

std::string current_process_name() {
  const std::lock_guard lock(process_name_mutex);
  if (!process_name) {
    const auto given = host::get_env(PROCESS_NAME_ENV);
    process_name = given && !given->empty() ? *given : std::string(MAIN_PROCESS_NAME);
  }
  return *process_name;
}

void set_current_process_name(std::string name) {
  const std::lock_guard lock(process_name_mutex);
  process_name = std::move(name);
  process_name_version.fetch_add(1, std::memory_order_release);
}

void append_current_process_name(std::string& out) {
  thread_local std::string copy;
  thread_local unsigned copy_version = 0;
  thread_local bool has_copy = false;
  const unsigned version = process_name_version.load(std::memory_order_acquire);
  if (!has_copy || version != copy_version) {
    copy = current_process_name();
    copy_version = version;
    has_copy = true;
  }
  out += copy;
}

namespace {

const std::string& thread_name_of_this_thread() {
  if (!thread_name) {
    const bool main =
        main_thread_id == std::thread::id() || std::this_thread::get_id() == main_thread_id;
    thread_name = main ? std::string("MainThread")
                       : "Thread-" + std::to_string(next_thread_number.fetch_add(1));
  }
  return *thread_name;
}

}  // namespace

std::string current_thread_name() {
  return thread_name_of_this_thread();
}

void append_current_thread_name(std::string& out) {
  out += thread_name_of_this_thread();
}

void set_current_thread_name(std::string name) {
  thread_name = std::move(name);
}

}  // namespace quillon
