// Code that C calls (a library's callback, a GLib signal handler or idle
// source, a thread's entry) must not let an exception out: unwinding through
// C frames is undefined, and out of a thread's entry it ends the process.
// Such code runs its C++ work inside capture, which hands the failure back as
// a value (std::exception_ptr) that the C++ side rethrows, or inside one of
// the logging guards (c_boundary_guard.h), which turn an escaping exception
// into the C side's own failure value.
#pragma once

#include <exception>
#include <utility>

namespace quillon::c_boundary {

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
