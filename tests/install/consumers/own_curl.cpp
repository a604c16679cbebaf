// A component that links the SDK and Debian's libcurl: its own calls reach
// libcurl.so.4, the library's the copy inside the SDK, whichever the link
// order lists first. Prints its libcurl's version, the SDK's copy's, and
// what the library's request to a port nobody listens on ended with.
#include <curl/curl.h>

#include <exception>
#include <iostream>

#include "common_lib/config/load_library.h"
#include "common_lib/fips/program_start.h"
#include "common_lib/local_service/flask_rest_lib.h"

// The SDK's copy, under the name the build gave it.
extern "C" char* quillon_curl_version(void);

int main(int argc, char** argv) {
  quillon::start_program(argc, argv);
  std::cout << "own: " << curl_version() << "\n";
  std::cout << "sdk: " << quillon_curl_version() << "\n";
  CURL* own = curl_easy_init();
  curl_easy_cleanup(own);
  try {
    quillon::load_library();
    quillon::FlaskRestLib(1).get_info();
    std::cout << "request: answered\n";
  } catch (const std::exception& failure) {
    std::cout << "request: " << failure.what() << "\n";
  }
  return 0;
}
