// A component with its own main() that links only Quillon::common and knows
// no exception type of the library but std::exception. The first argument
// picks what it does:
//   start      quillon::start_program, then the library's start-up
//              (load_library: the internal token's random draw, client.cfg)
//   nostart    the same without quillon::start_program
//   internal   start, then the local service's client (reads internal)
//   fips       quillon::start_program, then switch FIPS mode on
//   thread     start on a worker thread, whose failure main() rethrows
//   args       quillon::start_program, then prints each further argument
//              it returned as the hex digits of its UTF-8 bytes, one a line
// It prints "ok" and ends with 0, or prints "caught: <what>" and ends with 1
// as the product does.
#include <cstddef>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common_lib/config/load_library.h"
#include "common_lib/fips/fips_compliance.h"
#include "common_lib/fips/program_start.h"
#include "common_lib/local_service/flask_rest_lib.h"

namespace {

void run(std::string_view what) {
  if (what == "internal") {
    quillon::load_library();
    const quillon::FlaskRestLib service;
  } else if (what == "fips") {
    quillon::set_fips_mode();
  } else if (what == "thread") {
    std::exception_ptr failure;
    std::thread worker([&failure] {
      try {
        quillon::load_library();
      } catch (const std::exception&) {
        failure = std::current_exception();
      }
    });
    worker.join();
    if (failure) std::rethrow_exception(failure);
  } else {
    quillon::load_library();
  }
}

std::string hex_bytes(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += digits[byte >> 4];
    out += digits[byte & 0xf];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string what = argc > 1 ? argv[1] : "start";
    if (what == "args") {
      const std::vector<std::string> args = quillon::start_program(argc, argv);
      for (std::size_t i = 2; i < args.size(); ++i) std::cout << hex_bytes(args[i]) << "\n";
      return 0;
    }
    if (what != "nostart") quillon::start_program(argc, argv);
    run(what);
    std::cout << "ok\n";
    return 0;
  } catch (const std::exception& failure) {
    std::cout << "caught: " << failure.what() << "\n";
    return 1;
  }
}
