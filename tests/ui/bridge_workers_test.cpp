// The bridge's worker threads: how many calls run at once, how many may wait,
// and that every queued call runs once, also when the window loop ends.
#include "ui/bridge_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace quillon::ui::webview {
namespace {

using namespace std::chrono_literals;

// A gate the jobs wait at until the test opens it (with a limit, so a fault
// fails the test instead of hanging it).
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait_for(lock, 20s, [this] { return open_; });
  }
  bool wait_for_waiting(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return waiting_ >= n; });
  }
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

TEST(BridgeWorkers, RunsAtMostItsThreadsAtOnceAndRefusesBeyondTheQueue) {
  struct Case {
    std::size_t threads;
    std::size_t max_waiting;
  };
  for (const Case c : {Case{1, 0}, Case{1, 3}, Case{4, 2}}) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.max_waiting << " waiting");
    Gate gate;
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> done{0};
    const auto job = [&] {
      const int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      gate.wait();
      --running;
      ++done;
    };
    BridgeWorkers workers(c.threads, c.max_waiting);
    int accepted = 0;
    // One at a time until every thread holds one, then the queue fills.
    for (std::size_t i = 0; i < c.threads; ++i) {
      ASSERT_TRUE(workers.submit(job));
      ++accepted;
      ASSERT_TRUE(gate.wait_for_waiting(accepted));
    }
    for (std::size_t i = 0; i < c.max_waiting; ++i) {
      ASSERT_TRUE(workers.submit(job));
      ++accepted;
    }
    EXPECT_FALSE(workers.submit(job)) << "a job beyond the queue was taken";
    std::this_thread::sleep_for(50ms);  // room for a fault to start more
    EXPECT_EQ(gate.waiting(), static_cast<int>(c.threads));
    gate.open();
    workers.finish();
    EXPECT_EQ(done.load(), accepted);
    EXPECT_EQ(most.load(), static_cast<int>(c.threads));
  }
}

TEST(BridgeWorkers, FinishRunsWhatIsQueuedAndTakesNothingAfter) {
  std::atomic<int> done{0};
  BridgeWorkers workers(2, 16);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(workers.submit([&done] {
      std::this_thread::sleep_for(5ms);
      ++done;
    }));
  }
  workers.finish();
  EXPECT_EQ(done.load(), 10);
  EXPECT_FALSE(workers.submit([&done] { ++done; }));
  EXPECT_EQ(done.load(), 10);
}

TEST(BridgeWorkers, AJobThatThrowsLeavesTheThreadWorking) {
  std::atomic<int> done{0};
  BridgeWorkers workers(1, 8);
  ASSERT_TRUE(workers.submit([] { throw std::runtime_error("operation failed"); }));
  ASSERT_TRUE(workers.submit([&done] { ++done; }));
  workers.finish();
  EXPECT_EQ(done.load(), 1);
}

}  // namespace
}  // namespace quillon::ui::webview
