// An HTTP server that reads every request whole before routing it, so that
// handlers see the body of any verb. The server library routes a body only
// on POST, PUT, PATCH and DELETE; the local service's GET "/job/worker"
// carries a form too. Each connection serves one request.
#pragma once

#include <httplib.h>

namespace quillon::dev {

class WholeRequestServer : public httplib::Server {
 private:
  bool process_and_close_socket(socket_t sock) override;
};

}  // namespace quillon::dev
