#include "app/program_entry.h"

#include <cstdio>
#include <string>

namespace quillon {

void report_startup_failure(std::string_view what) {
  // Built whole first, so the line reaches the stream in one write.
  std::string line(program_name());
  line += ": start-up failed";
  if (!what.empty()) line.append(": ").append(what);
  line += '\n';
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace quillon
