// Guards for code that C calls and whose failure ends there: an escaping
// exception is logged and becomes the C side's own failure value
// (c_boundary.h says why nothing may unwind through C frames).
#pragma once

#include <utility>

#include "common_lib/base/c_boundary.h"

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

}  // namespace quillon::c_boundary
