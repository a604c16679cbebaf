// Code that C calls (a library's callback, a GLib signal handler or idle
// source, a thread's entry) must not let an exception out: unwinding through
// C frames is undefined, and out of a thread's entry it ends the process.
// Such code runs its C++ work inside one of these guards, which turn an
// escaping exception into the C side's own failure value; whoever needs the
// failure itself hands it back as a value (std::exception_ptr) and rethrows
// it on the C++ side.
#pragma once

#include <exception>
#include <utility>

namespace quillon::logging {
class Logger;
}

namespace quillon::c_boundary {

// Where a guard reports: a function, so that finding the logger happens
// inside the guard too.
using LogSource = logging::Logger& (*)();

// Inside a catch block: logs the exception being handled as having reached
// the boundary named where (a literal), as far as logging still works.
void note_escaped(LogSource log, const char* where) noexcept;

// Runs body; if it throws, notes it and returns failed instead.
template <class Result, class Body>
Result guard(LogSource log, const char* where, Result failed, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    note_escaped(log, where);
    return failed;
  }
}

// Runs body; if it throws, notes it and goes on.
template <class Body>
void guard(LogSource log, const char* where, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
    note_escaped(log, where);
  }
}

// Runs body and hands back what it threw (or nothing), for a thread's entry
// or a callback whose caller rethrows it.
template <class Body>
std::exception_ptr capture(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

}  // namespace quillon::c_boundary
