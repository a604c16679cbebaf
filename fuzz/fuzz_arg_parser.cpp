// Feeds arbitrary command lines to the QuillonCLI parser. The first byte picks
// the terminal width (wide enough to reach both wrapped and one-line usage);
// the rest splits into argv entries at NUL bytes, argv[0] first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/cli_args.h"

namespace {

std::vector<std::string> split_at_nul(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> argv(1);
  for (std::size_t k = 0; k < size; ++k) {
    if (data[k] == 0) {
      argv.emplace_back();
    } else {
      argv.back() += static_cast<char>(data[k]);
    }
  }
  return argv;
}

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int columns = static_cast<int>(data[0]) - 8;
  const auto outcome = quillon::ui::parse_cli_args(split_at_nul(data + 1, size - 1), columns);
  using Kind = quillon::ui::ParseOutcome::Kind;
  switch (outcome.kind) {
    case Kind::Parsed:
      check(outcome.exit_status == 0 && outcome.out.empty() && outcome.err.empty());
      check(outcome.args.action == "reg" || outcome.args.action == "info" ||
            outcome.args.action == "");
      break;
    case Kind::Help:
      check(outcome.exit_status == 0 && outcome.out.starts_with("usage: "));
      break;
    case Kind::Error:
      check(outcome.exit_status == 2 && outcome.err.starts_with("usage: ") &&
            outcome.err.ends_with("\n"));
      break;
  }
  return 0;
}
