// An HTTP server that reads every request whole before routing it, so that
// handlers see the body of any verb. The server library routes a body only
// on POST, PUT, PATCH and DELETE; the local service's GET "/job/worker"
// carries a form too. Each connection serves one request.
#pragma once

#include <httplib.h>

#include <mutex>
#include <set>

namespace quillon::dev {

class WholeRequestServer : public httplib::Server {
 public:
  // Stops listening and ends the connections being read at once: a stop
  // would otherwise wait for each worker's read time-out (seconds) on a
  // client that connected and sent nothing yet.
  void stop_now();

 private:
  bool process_and_close_socket(socket_t sock) override;

  std::mutex open_mutex_;
  std::set<socket_t> open_;
  bool stopping_ = false;
};

}  // namespace quillon::dev
