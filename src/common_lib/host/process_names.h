// Names of the current process and thread, as they appear in log lines. The
// first process of a program is "MainProcess" and its main thread
// "MainThread"; whoever starts a worker names it.
#pragma once

#include <string>

namespace quillon {

// The environment variable through which a parent names a worker process it
// starts; read once, at the first query.
inline constexpr const char* PROCESS_NAME_ENV = "QUILLON_PROCESS_NAME";

std::string current_process_name();
void set_current_process_name(std::string name);
// Appends the process name to out; for the log line layout, which asks on
// every record and must not wait on other threads to do so.
void append_current_process_name(std::string& out);

// The main thread is "MainThread"; other threads are "Thread-N" (N counting
// from 1 in the order they first ask) until they are named.
std::string current_thread_name();
void set_current_thread_name(std::string name);
void append_current_thread_name(std::string& out);

}  // namespace quillon
