// An HTTP server that reads every request whole before routing it, so that
// handlers see the body of any verb. The server library routes a body only
// on POST, PUT, PATCH and DELETE; the local service's GET "/job/worker"
// carries a form too. Each connection serves one request.
#pragma once

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <set>

namespace quillon::dev {

class WholeRequestServer : public httplib::Server {
 public:
  // Runs the accept loop on the bound socket until stop_now(); returns at
  // once when a stop came first.
  void serve();

  // Stops listening and ends the connections being read at once: a stop
  // would otherwise wait for each worker's read time-out (seconds) on a
  // client that connected and sent nothing yet. Callable from any thread,
  // before, during or after serve().
  void stop_now();

 private:
  bool process_and_close_socket(socket_t sock) override;

  std::mutex open_mutex_;
  std::set<socket_t> open_;
  bool stopping_ = false;
  bool serving_ = false;             // serve() has passed its stop check
  std::atomic<bool> served_{false};  // and its accept loop has ended
};

}  // namespace quillon::dev
