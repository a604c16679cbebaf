// The tools that keep exceptions in C++ frames: a once-only initialisation
// whose failure reaches its caller, and the guards of code that C calls.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common_lib/base/run_once.h"
#include "common_lib/logging/c_boundary_guard.h"
#include "common_lib/logging/logger.h"

namespace quillon {
namespace {

// Passed to the guards uncalled, so the guard gets the logger by calling this itself.
logging::Logger& test_log() {
  return logging::get_logger("c_boundary_test");
}

TEST(OnceFlagTest, FailureReachesTheCallerAndTheNextCallTriesAgain) {
  OnceFlag once;
  int runs = 0;
  EXPECT_THROW(once.run([&] {
    ++runs;
    throw std::runtime_error("the folder is a file");
  }),
               std::runtime_error);
  // The first call threw with runs at 1 and left the flag open, so this one runs the body and
  // makes it 2. The next finds the flag done and skips its body.
  once.run([&] { ++runs; });
  once.run([&] { ++runs; });
  EXPECT_EQ(runs, 2);
}

TEST(OnceFlagTest, ConcurrentCallersRunTheBodyOnce) {
  OnceFlag once;
  // Atomic, so a body run twice would show as a wrong count and not as a data race.
  std::atomic<int> runs{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] { once.run([&] { runs.fetch_add(1); }); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs.load(), 1);
}

TEST(CBoundaryTest, GuardTurnsAnyFailureIntoTheFailedValue) {
  EXPECT_EQ(c_boundary::guard(test_log, "a test callback", -1, [] { return 7; }), 7);
  EXPECT_EQ(c_boundary::guard(test_log, "a test callback", -1,
                              []() -> int { throw std::runtime_error("x"); }),
            -1);
  // An int does not derive from std::exception, so a handler for that type alone would let it
  // through.
  EXPECT_EQ(c_boundary::guard(test_log, "a test callback", -1, []() -> int { throw 42; }), -1);
  bool ran = false;
  // This overload has no fallback value. Reaching the check below shows that bad_alloc stayed
  // inside.
  c_boundary::guard(test_log, "a test callback", [&] {
    ran = true;
    throw std::bad_alloc();
  });
  EXPECT_TRUE(ran);
}

TEST(CBoundaryTest, CaptureHandsTheFailureBackForTheCallerToRethrow) {
  EXPECT_EQ(c_boundary::capture([] {}), nullptr);
  const std::exception_ptr failure = c_boundary::capture([] { throw std::out_of_range("n"); });
  // Fatal on null, because rethrow_exception must not be given a null pointer.
  ASSERT_NE(failure, nullptr);
  EXPECT_THROW(std::rethrow_exception(failure), std::out_of_range);
}

}  // namespace
}  // namespace quillon
