// quillon_dev_local_service: the development stand-in of the local service.
// Never installed with the product.
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/program_entry.h"
#include "common_lib/base/qx_client_params.h"
#include "common_lib/cloud/auth_lib.h"
#include "common_lib/config/common_params.h"
#include "common_lib/config/config_parser.h"
#include "common_lib/config/load_library.h"
#include "common_lib/logging/logger.h"
#include "common_lib/net/http_client.h"
#include "common_lib/protect/common_utils_protect.h"
#include "common_lib/protect/encription_lib.h"
#include "common_lib/protect/keychainAPI.h"
#include "common_lib/text/pytext.h"
#include "local_service.h"
#include "platform/platform.h"
#include "stop_signal.h"
#include "whole_request_server.h"

namespace {

// Kept apart from the help text because refuse prints the usage alone.
constexpr std::string_view USAGE =
    "usage: quillon_dev_local_service [-h] [--port N] [--record FILE] [--script FILE] "
    "[--no-cloud] [--short-limits]\n";

// The limits quoted for --short-limits repeat the numbers set in use_short_limits; change both
// together.
constexpr std::string_view HELP =
    "\n"
    "Development stand-in of the Quillon local service. Listens on 127.0.0.1\n"
    "(and ::1 when available) at the port of the internal configuration file\n"
    "of the data folder, and prints \"listening on PORT\" once it accepts\n"
    "connections. SIGINT or SIGTERM stop it. A registration (POST /client)\n"
    "reaches the cloud as the real service does: it reads the registration\n"
    "token, asks the token's discovery URL for the gateway (through the form's\n"
    "proxy), gets an access token and pings; it succeeds only when the ping\n"
    "does. It logs to the data folder's logs (dev_local_service.log).\n"
    "\n"
    "options:\n"
    "  -h, --help     show this help message and exit\n"
    "  --port N       listen on port N instead; 0 picks a free port\n"
    "  --record FILE  test hook: append one JSON line per request with verb,\n"
    "                 path, the form field names in order and their opened\n"
    "                 values (token, client_token and proxy_password only as\n"
    "                 \"sha256:<hex>\" digests)\n"
    "  --script FILE  test hook: canned answers, a JSON object from \"VERB PATH\"\n"
    "                 to {\"status\": 500, \"body\": \"text\", \"content_type\":\n"
    "                 \"text/plain\", \"delay_ms\": 3000}; a listed request gets\n"
    "                 that answer after the delay instead of the real one\n"
    "  --no-cloud     test hook: a registration stops at the local service\n"
    "  --short-limits test hook: each cloud request connects within 2 s, ends\n"
    "                 after 2 s under 1 KiB/s and within 4 s in all, so tests\n"
    "                 of the time limits run in seconds\n";

// An empty port means the configured one, which differs from 0, a request for a free port.
// short_limits is just noted during parsing and applied later by program_main.
struct Options {
  std::optional<int> port;
  bool short_limits = false;
  quillon::dev::ServiceOptions service;
};

// The development-only short limits: every cloud attempt ends within 4 s.
void use_short_limits(quillon::dev::ServiceOptions& service) {
  using std::chrono::seconds;
  constexpr seconds attempt{4};
  quillon::set_cloud_transport_limits(seconds{2}, seconds{2});
  quillon::set_default_attempt_timeout(attempt);
  // The default wait is sized for the normal limits, so it is worked out again: each attempt
  // counts 4 s, plus the pauses between them. Two attempts, say, would give 8 s plus the pauses.
  service.registration_wait = quillon::REGISTRATION_CLOUD_ATTEMPTS * attempt +
                              seconds{quillon::REGISTRATION_CLOUD_PAUSES_SECONDS};
}

// A stop must end the process promptly even when a handler is stuck in a
// transfer (the server's stop waits for its handlers): past this grace the
// process ends without them.
constexpr std::chrono::milliseconds STOP_GRACE{700};

// Exits with 2 for a bad command line, while failures caught in program_main return 1. Being
// noreturn, it lets parse_port end without a return value.
[[noreturn]] void refuse(const std::string& message) {
  std::cerr << USAGE << "quillon_dev_local_service: error: " << message << '\n';
  std::exit(2);
}

// A port as the service reads one: int() of the text, 0 to 65535.
std::optional<int> port_number(std::string_view text) {
  // "0" and "65535" pass; "-1", "65536" and text that is not a number give nothing.
  const auto port = quillon::pytext::to_int64(text);
  if (!port || *port < 0 || *port > 65535) return std::nullopt;
  return static_cast<int>(*port);
}

int parse_port(const std::string& text) {
  if (const auto port = port_number(text)) return *port;
  refuse("argument --port: invalid port: " + quillon::pytext::repr(text));
}

// The command line is UTF-8 text; so are the file names in it.
std::filesystem::path utf8_path(const std::string& text) {
  // Building the path from char8_t text makes the library read it as UTF-8 on each platform; a
  // plain char string would be read in the system code page on Windows.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

Options parse_args(const std::vector<std::string>& argv) {
  Options opts;
  const std::size_t argc = argv.size();
  // Starts at 1 because the first element is the program name. When an option is repeated, the
  // last one wins.
  for (std::size_t i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << USAGE << HELP;
      std::exit(0);
    }
    if (arg == "--no-cloud") {
      opts.service.reach_cloud = false;
      continue;
    }
    if (arg == "--short-limits") {
      opts.short_limits = true;
      continue;
    }
    if (arg != "--port" && arg != "--record" && arg != "--script") {
      refuse("unrecognized arguments: " + std::string(arg));
    }
    if (i + 1 >= argc) refuse("argument " + std::string(arg) + ": expected one argument");
    // The next argument is taken as the value whatever it looks like: in "--port --record", the
    // text "--record" is refused as a port.
    const std::string value = argv[++i];
    if (arg == "--port") opts.port = parse_port(value);
    if (arg == "--record") opts.service.record_file = utf8_path(value);
    // The script is read during parsing, so a bad file ends the program before it listens. Its
    // exception is caught in program_main and gives exit code 1, not the usage message.
    if (arg == "--script") opts.service.script = quillon::dev::load_script(utf8_path(value));
  }
  return opts;
}

// Used when --port is absent. An unusable value throws, as there is no built-in port to fall back
// on.
int configured_port() {
  const auto port = port_number(quillon::config::InternalConfigParser().get_port());
  if (!port) throw std::runtime_error("the internal configuration file holds no valid port");
  return *port;
}

}  // namespace

// On macOS the client's installer stores the keychain password before the
// local service first runs. The stand-in plays that part: it creates the
// password when the keychain has none.
void ensure_keychain_password() {
  if (quillon::current_platform() != quillon::Platform::macos) return;
  try {
    (void)quillon::encrypt_data("keychain probe");
  } catch (const quillon::keychainAPI::KeychainError&) {
    quillon::encription_lib::MacEncriptionManager::initialise_secrets();
  }
}

std::string_view quillon::program_name() {
  return "quillon_dev_local_service";
}

int quillon::program_main(const std::vector<std::string>& args) {
  try {
    // Parsing comes first, so --help and a bad command line exit before the library, keychain or
    // log file is touched.
    Options opts = parse_args(args);
    quillon::load_library();
    ensure_keychain_password();
    quillon::logging::setup_rotating_logger(quillon::logging::get_logger().name(),
                                            "dev_local_service.log", quillon::LOG_PATH(),
                                            quillon::logging::Level::Debug, false);
    int port = opts.port ? *opts.port : configured_port();
    // Has to run before the options are moved into the service, because it changes their
    // registration_wait.
    if (opts.short_limits) use_short_limits(opts.service);

    // Declared before the servers, so it is destroyed after them; their handlers point to it. Both
    // servers share this one state.
    quillon::dev::LocalService service(std::move(opts.service));
    quillon::dev::WholeRequestServer v4;
    quillon::dev::WholeRequestServer v6;
    service.install(v4);
    service.install(v6);
    const quillon::dev::StopSignal stop([&] {
      // The timer starts before the stop calls, so it also covers a stop that blocks. It is
      // detached because a normal return from program_main ends the process first; _Exit skips
      // destructors, which could wait for the stuck handler.
      std::thread([] {
        std::this_thread::sleep_for(STOP_GRACE);
        std::_Exit(0);
      }).detach();
      // Wakes delayed scripted answers first, so their handlers can finish while the servers stop.
      service.shutdown();
      v4.stop_now();
      v6.stop_now();
    });

    // For port 0 the chosen number is written back to port, so the IPv6 server and the printed
    // line use the same one. A failed pick gives a value that is not above 0.
    const bool bound = port == 0 ? (port = v4.bind_to_any_port("127.0.0.1")) > 0
                                 : v4.bind_to_port("127.0.0.1", port);
    if (!bound) {
      std::cerr << "cannot listen on 127.0.0.1:" << port << '\n';
      return 1;
    }
    // Failing to bind ::1 is not an error; the service then runs on IPv4 alone.
    const bool has_v6 = v6.bind_to_port("::1", port);
    // endl flushes, so a test reading the output through a pipe sees the line at once.
    std::cout << "listening on " << port << std::endl;

    std::thread v6_thread;
    if (has_v6) v6_thread = std::thread([&v6] { v6.serve(); });
    // Blocks this thread until the IPv4 server ends. The IPv6 server is then stopped here as well,
    // because serve can also return without a stop signal and the join would wait forever.
    v4.serve();
    v6.stop_now();
    if (v6_thread.joinable()) v6_thread.join();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "quillon_dev_local_service: " << e.what() << '\n';
    return 1;
  }
}
