// quillon_bridge_script IN OUT: the page's side of the bridge as the shared
// window code writes it (bridge_script, webview_window.h), for a test that
// compares it with what a window injected. IN is JSON:
//   {"names": [operation, ...], "origin": "scheme://host:port",
//    "post": "<the platform's post expression>"}
// OUT gets the script's text. Ends with 0, or 1 on bad input.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "ui/webview_window.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: quillon_bridge_script IN OUT\n", stderr);
    return 64;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object() || !doc.contains("names") || !doc["names"].is_array() ||
      !doc.contains("origin") || !doc["origin"].is_string() || !doc.contains("post") ||
      !doc["post"].is_string()) {
    std::fputs("IN is not {names, origin, post}\n", stderr);
    return 1;
  }
  std::vector<std::string> names;
  for (const auto& name : doc["names"]) {
    if (!name.is_string()) return 1;
    names.push_back(name.get<std::string>());
  }
  const std::string script = quillon::ui::webview::bridge_script(
      names, doc["origin"].get<std::string>(), doc["post"].get<std::string>());
  std::ofstream out(argv[2], std::ios::binary);
  out << script;
  return out ? 0 : 1;
}
