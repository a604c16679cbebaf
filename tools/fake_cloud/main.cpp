// quillon_fake_cloud: a stand-in of the cloud service for tests and
// development. Never installed with the product.
//
// Usage:
//   quillon_fake_cloud --cert server.pem --key server.key [--port N]
//                      [--host 127.0.0.1] [--scenario FILE] [--record FILE]
//
// Serves HTTPS with the given certificate (tests make a CA and a certificate
// for localhost and 127.0.0.1 with openssl at run time), prints
// "listening on PORT" once it accepts connections (port 0, the default, picks
// a free one) and runs until SIGINT or SIGTERM.
//
// Routes of the cloud service:
//   GET   /directorysvc/v1/services?services=APIEndpoint&consumerTypeID=4097&consumerID=X
//         "directory": [{"protocol": "https", "endpoint": "127.0.0.1", "port": <own port>}],
//         so the discovery URL https://127.0.0.1:PORT makes the fake cloud the gateway too
//   POST  /token and /api/auth/v3/clientauthenticate/ClientAuthenticate
//         "token": HTTP Basic and the form grant_type=client_credentials&scope=read give
//         200 {"access_token": "fake-token-N", "token_type": "Bearer", "expires_in": 3600};
//         wrong credentials (when the scenario names them) 400 {"error": "invalid_client"}
//   POST  /tessel/legalholds/v4/clients/ping     "ping": JSON body, 200 {"status": "ok"}
//   GET   /tessel/legalholds/v4/jobs/<client id> "poll": 200 {"client_id": .., "jobs": []}
//   PATCH /tessel/legalholds/v4/job              "job":  JSON body, 200 {"status": "updated"}
//   The legal-hold routes answer 401 unless the bearer token is one the fake
//   cloud issued (scenario "bearer_check": false accepts any).
//
// Scenario (a file given with --scenario, or PUT to /_fake/scenario):
//   {"gateway": {"protocol": "https", "endpoint": "127.0.0.1", "port": 0},
//    "client_id": "id", "client_password": "pw",      (checked on token requests when given)
//    "access_token": "fixed", "expires_in": 3600, "bearer_check": true,
//    "routes": {"<directory|token|ping|poll|job>": [answer, ...]}}
//   Each route plays its answers in order, one per request, then gives its
//   own answer again. An answer:
//    {"status": 503, "body": "text" or any JSON value, "content_type": "...",
//     "delay_ms": 2000, "times": 3 (or -1: every request from then on),
//     "cut": true (headers and half the body, then the connection closes),
//     "repeat_body": 100000 (the body repeated, for huge answers)}
//   Without "status" the route's own answer is given (after the delay).
//   Examples: a 401 storm {"routes": {"ping": [{"status": 401, "times": -1}]}};
//   transient discovery {"routes": {"directory": [{"status": 503}]}};
//   a silent server {"routes": {"ping": [{"delay_ms": 600000}]}} (a stop
//   cuts delays short).
//
// Control routes (same port, not recorded):
//   PUT  /_fake/scenario  the body replaces the scenario (400 when malformed)
//   GET  /_fake/requests  every recorded request, oldest first: {"seq", "route",
//        "peer" (the client's address and port: one per connection), "tls_resumed"
//        (the connection's TLS handshake resumed an earlier session), "method", "path", "target",
//        "query": {..}, "headers": {lower-case name: value}, "auth": {"scheme": "Basic", "user",
//        "password"} | {"scheme": "Bearer", "token"} | null, "body", "status"}
//   GET  /_fake/counts    {"directory": n, "token": n, "ping": n, "poll": n, "job": n}
//   POST /_fake/reset     forgets requests, counts, issued tokens and the scenario
//   POST /_fake/revoke    issued tokens stop being accepted
// --record FILE appends each recorded request as one JSON line as well.
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include "fake_cloud.h"
#include "stop_signal.h"

namespace {

constexpr std::string_view USAGE =
    "usage: quillon_fake_cloud --cert FILE --key FILE [--host ADDR] [--port N] "
    "[--scenario FILE] [--record FILE]\n";

struct Options {
  std::string cert;
  std::string key;
  std::string host = "127.0.0.1";
  int port = 0;
  std::string scenario;
  std::string record;
};

[[noreturn]] void refuse(const std::string& message) {
  std::cerr << USAGE << "quillon_fake_cloud: error: " << message << '\n';
  std::exit(2);
}

Options parse_args(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << USAGE;
      std::exit(0);
    }
    if (i + 1 >= argc) refuse("argument " + std::string(arg) + ": expected one argument");
    const std::string value = argv[++i];
    if (arg == "--cert") {
      o.cert = value;
    } else if (arg == "--key") {
      o.key = value;
    } else if (arg == "--host") {
      o.host = value;
    } else if (arg == "--port") {
      try {
        o.port = std::stoi(value);
      } catch (const std::exception&) {
        refuse("argument --port: invalid port: '" + value + "'");
      }
    } else if (arg == "--scenario") {
      o.scenario = value;
    } else if (arg == "--record") {
      o.record = value;
    } else {
      refuse("unrecognized arguments: " + std::string(arg));
    }
  }
  if (o.cert.empty() || o.key.empty()) refuse("--cert and --key are required");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options o = parse_args(argc, argv);
    std::mutex mutex;
    std::condition_variable cv;
    bool stop_requested = false;
    const quillon::dev::StopSignal stop([&] {
      std::lock_guard lock(mutex);
      stop_requested = true;
      cv.notify_all();
    });

    quillon::dev::FakeCloud cloud(o.cert, o.key);
    if (!o.scenario.empty()) {
      std::ifstream in(o.scenario, std::ios::binary);
      if (!in) throw std::runtime_error("cannot read the scenario file " + o.scenario);
      cloud.set_scenario(quillon::dev::parse_scenario(nlohmann::ordered_json::parse(in)));
    }
    if (!o.record.empty()) cloud.set_record_file(o.record);
    const int port = cloud.start(o.host, o.port);
    std::cout << "listening on " << port << std::endl;

    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return stop_requested; });
    lock.unlock();
    cloud.stop();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "quillon_fake_cloud: " << e.what() << '\n';
    return 1;
  }
}
