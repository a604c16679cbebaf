// Feeds arbitrary bytes to the INI reader. Whatever it accepts must survive a
// write and a second read unchanged, with either line end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common_lib/text/internal/ini_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  quillon::config::IniDocument doc;
  try {
    doc.read(text);
  } catch (const quillon::config::IniParseError&) {
    return 0;
  }
  for (const std::string_view line_end : {"\n", "\r\n"}) {
    quillon::config::IniDocument again;
    again.read(doc.write(line_end));
    if (!(again == doc)) std::abort();
  }
  return 0;
}
