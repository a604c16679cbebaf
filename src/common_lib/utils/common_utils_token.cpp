#include "common_lib/utils/common_utils_token.h"

#include <string>

#include "common_lib/base/exit_request.h"
#include "common_lib/text/base64.h"
#include "common_lib/text/json_text.h"
#include "common_lib/text/pytext.h"

namespace quillon {

namespace {
// Deeper than any registration token needs; a deeper one could exhaust the
// stack when its value is copied or destroyed.
constexpr int kMaxTokenDepth = 64;

}  // namespace

nlohmann::ordered_json decode_token(std::string_view token) {
  std::string bytes;
  try {
    bytes = base64::b64decode(token);
  } catch (const ExitRequest&) {
    throw;
  } catch (const std::exception&) {
    throw TokenDecodeError("The token is not Base64 text.");
  }
  // A byte order mark is not JSON; the reader would skip it silently.
  if (bytes.starts_with("\xEF\xBB\xBF")) throw TokenDecodeError("The token is not JSON.");
  if (!pytext::is_utf8(bytes)) throw TokenDecodeError("The token is not UTF-8 JSON text.");
  // The JSON reader refuses nesting deeper than the limit before it could
  // exhaust the stack; its own messages quote the text, so they are not
  // passed on.
  try {
    return json_loads(bytes, kMaxTokenDepth);
  } catch (const nlohmann::json::exception&) {
    throw TokenDecodeError("The token is not UTF-8 JSON text.");
  }
}

}  // namespace quillon
