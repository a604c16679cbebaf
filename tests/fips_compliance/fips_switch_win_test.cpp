// The FIPS switch of the Windows product against OpenSSL's FIPS provider DLL,
// each case in a child process of its own (the switch changes its process for
// good). The module folder is the one openssl_fips::module_dir() names for
// this process: scripts/test_windows.sh builds fips.dll and makes its
// fipsmodule.cnf on this machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "broken_module_cases.h"
#include "common_lib/host_info.h"
#include "fips_compliance/openssl_fips.h"
#include "gcm_sample.h"
#include "qx_client_params.h"
#include "run_probe.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr const char* kCannotSet =
    "Error while setting the fips mode,cannot set it to 1.Exiting.\n";
constexpr const char* kRefused = "refused: Operation not supported when fips mode is set to 1.";

struct Outcome {
  std::string switch_lines;
  std::map<std::string, std::string> report;
  bool reached_report = false;
  bool crlf_lines = false;  // every line of the console text ended with CR LF
  int status = -1;
};

std::string without_cr(const std::string& text, bool& every_line_crlf) {
  std::string out;
  every_line_crlf = !text.empty();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) every_line_crlf = false;
    out += text[i];
  }
  return out;
}

Outcome run(const std::vector<std::string>& args, const std::string& module_dir) {
  // The probe is built beside this test.
  const fs::path probe = host::executable_dir() / FIPS_PROBE_NAME;
  const auto child = testing::run_probe(probe.string(), args,
                                        {{std::string(openssl_fips::MODULE_DIR_ENV), module_dir}});
  Outcome outcome;
  outcome.status = child.status;
  const std::string output = without_cr(child.output, outcome.crlf_lines);
  const auto marker = output.find("----\n");
  outcome.switch_lines = output.substr(0, marker);
  if (marker == std::string::npos) return outcome;
  outcome.reached_report = true;
  std::istringstream rest(output.substr(marker + 5));
  for (std::string line; std::getline(rest, line);) {
    const auto eq = line.find('=');
    outcome.report[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
  }
  return outcome;
}

std::string field(const Outcome& o, const std::string& name) {
  const auto it = o.report.find(name);
  return it == o.report.end() ? "(not reported)" : it->second;
}

fs::path installed_module() {
  const fs::path dir = openssl_fips::module_dir();
  EXPECT_TRUE(fs::exists(dir / "fips.dll") && fs::exists(dir / "fipsmodule.cnf"))
      << "no FIPS module in " << dir << ": run scripts/test_windows.sh";
  return dir;
}

TEST(FipsSwitchWindows, StartsWithTwoLinesAndLeavesOnlyApprovedPrimitives) {
  ASSERT_EQ(platform(), "win32");
  const std::string module = installed_module().string();
  const std::string expected_gcm = testing::gcm_sample_seal();  // this process is not in FIPS mode
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"1"}, {"0"}}) {
    SCOPED_TRACE(args.empty() ? "no mode" : "mode " + args[0]);
    const auto o = run(args, module);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.switch_lines, "win32\nOpen ssl version set.FIPS mode val=1\n");
    EXPECT_TRUE(o.crlf_lines) << "console text of a Windows program ends lines with CR LF";
    EXPECT_EQ(field(o, "sha256_provider"), "fips");
    EXPECT_EQ(field(o, "sha256"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(field(o, "aes_128_gcm"), expected_gcm);
    EXPECT_EQ(field(o, "md5"), kRefused);
    EXPECT_EQ(field(o, "by_name"), kRefused);
    EXPECT_EQ(field(o, "default_random"), "TesselRandom");
    EXPECT_EQ(field(o, "system_random"), "TesselRandom");
    EXPECT_EQ(field(o, "equal_seeds_repeat"), "no");
  }
}

TEST(FipsSwitchWindows, WithoutAUsableModuleFailsWithTheMessageAndStatusOne) {
  const fs::path module = installed_module();
  for (const auto& c : testing::broken_module_cases(module)) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testing::lay_out(c, module, "fips.dll", dir);
    const auto o = run({}, dir.path().string());
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.switch_lines,
              std::string("win32\nOpen ssl version set.FIPS mode val=0\n") + kCannotSet);
    EXPECT_FALSE(o.reached_report);
  }
}

}  // namespace
}  // namespace quillon
