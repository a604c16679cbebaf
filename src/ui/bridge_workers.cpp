#include "ui/bridge_workers.h"

#include "common_lib/logging/c_boundary_guard.h"
#include "ui/ui_params.h"

namespace quillon::ui::webview {

BridgeWorkers::BridgeWorkers(std::size_t threads, std::size_t max_waiting)
    : max_threads_(threads == 0 ? 1 : threads), max_waiting_(max_waiting) {}

BridgeWorkers::~BridgeWorkers() {
  finish();
}

bool BridgeWorkers::submit(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  if (finishing_ || taken_ >= max_threads_ + max_waiting_) return false;
  // Room first: once the job is queued nothing here may fail.
  if (threads_.size() <= taken_ && threads_.size() < max_threads_) {
    threads_.reserve(threads_.size() + 1);
    threads_.emplace_back([this] { run(); });
  }
  waiting_.push_back(std::move(job));
  ++taken_;
  lock.unlock();
  wake_.notify_one();
  return true;
}

void BridgeWorkers::finish() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& t : threads) t.join();
}

void BridgeWorkers::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return finishing_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // finishing, nothing left
    std::function<void()> job = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    // A thread's entry: nothing leaves it.
    c_boundary::guard(ui_logger, "a bridge worker", [&job] { job(); });
    job = nullptr;
    lock.lock();
    --taken_;
  }
}

}  // namespace quillon::ui::webview
