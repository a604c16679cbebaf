// What a page hands the window platform: request texts and addresses. Each
// must either parse or fail with std::invalid_argument, and the origin rules
// must agree with each other; nothing may crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "ui/webview_window.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace wv = quillon::ui::webview;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    (void)wv::parse_bridge_request(text);
  } catch (const std::invalid_argument&) {
  }
  const std::string origin = wv::origin_of(text);
  // An address is answered exactly when it has the trusted origin.
  if (wv::call_allowed(text, "http://localhost:5001") != (origin == "http://localhost:5001")) {
    std::abort();
  }
  // An origin is its own origin.
  if (!origin.empty() && wv::origin_of(origin + "/") != origin) std::abort();
  (void)wv::navigation_allowed(text, "http://localhost:5001");
  return 0;
}
