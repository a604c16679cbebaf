// One-time initialisation that may fail, run in C++ frames only.
//
// std::call_once runs its body inside the C library's pthread_once on glibc.
// An exception leaving the body unwinds through that C frame, whose cleanup
// belongs to the shared libgcc_s: with any other unwinder in the process the
// program aborts (status 134, nothing printed). Here the body runs under an
// ordinary mutex, so a failure reaches the caller as a C++ exception and a
// later call tries again, as std::call_once promises.
#pragma once

#include <atomic>
#include <mutex>
#include <utility>

namespace quillon {

class OnceFlag {
 public:
  OnceFlag() = default;
  OnceFlag(const OnceFlag&) = delete;
  OnceFlag& operator=(const OnceFlag&) = delete;

  // Runs body unless a run of it has completed; concurrent callers wait for
  // the running one. A body that throws leaves the flag unset.
  template <class Body>
  void run(Body&& body) {
    if (done_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(mutex_);
    if (done_.load(std::memory_order_relaxed)) return;
    std::forward<Body>(body)();
    done_.store(true, std::memory_order_release);
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> done_{false};
};

}  // namespace quillon
