// A shared library of a component, linked with Quillon::common and
// -Wl,--exclude-libs,ALL: it exports its own functions only. PLUGIN_NAME
// tells two of them apart.
#include <string>

#include "common_lib/text/base64.h"
#include "platform/platform.h"

namespace {
std::string g_answer;
}  // namespace

// "<name> <platform> <Base64 of the name>": the library at work inside.
extern "C" __attribute__((visibility("default"))) const char* PLUGIN_FUNCTION() {
  g_answer = std::string(PLUGIN_NAME) + " " + std::string(quillon::platform()) + " " +
             quillon::base64::b64encode(PLUGIN_NAME);
  return g_answer.c_str();
}
