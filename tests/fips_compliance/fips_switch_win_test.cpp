// The FIPS switch of the Windows product against OpenSSL's FIPS provider DLL,
// each case in a child process of its own (the switch changes its process for
// good). A packaged program takes the module only from its own folder:
// scripts/test_windows.sh puts fips.dll and the fipsmodule.cnf it made on
// this machine beside the test programs, and each broken-module case runs a
// copy of the probe in a folder of its own beside the module under test.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "broken_module_cases.h"
#include "common_lib/fips/openssl_fips.h"
#include "common_lib/host/host_info.h"
#include "gcm_sample.h"
#include "platform/platform.h"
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

// The probe is built beside this test.
fs::path built_probe() {
  return host::executable_dir() / FIPS_PROBE_NAME;
}

Outcome run(const fs::path& probe, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env = {}) {
  const auto child = testing::run_probe(probe.string(), args, env);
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

// A copy of the probe in dir, which then is its own folder.
fs::path copy_of_probe_in(const TempDir& dir) {
  const fs::path copy = dir.path() / FIPS_PROBE_NAME;
  fs::copy_file(built_probe(), copy);
  return copy;
}

std::string field(const Outcome& o, const std::string& name) {
  const auto it = o.report.find(name);
  return it == o.report.end() ? "(not reported)" : it->second;
}

fs::path installed_module() {
  const fs::path dir = host::executable_dir();
  EXPECT_TRUE(fs::exists(dir / "fips.dll") && fs::exists(dir / "fipsmodule.cnf"))
      << "no FIPS module in " << dir << ": run scripts/test_windows.sh";
  return dir;
}

TEST(FipsSwitchWindows, StartsWithTwoLinesAndLeavesOnlyApprovedPrimitives) {
  ASSERT_EQ(current_platform(), Platform::windows);
  installed_module();
  const std::string expected_gcm = testing::gcm_sample_seal();  // this process is not in FIPS mode
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"1"}, {"0"}}) {
    SCOPED_TRACE(args.empty() ? "no mode" : "mode " + args[0]);
    const auto o = run(built_probe(), args);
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
    const auto o = run(copy_of_probe_in(dir), {});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.switch_lines,
              std::string("win32\nOpen ssl version set.FIPS mode val=0\n") + kCannotSet);
    EXPECT_FALSE(o.reached_report);
  }
}

// The variable that points a development build at another module folder is
// no way into a packaged program: with a working module named there and
// none beside the program, FIPS mode cannot be reached.
TEST(FipsSwitchWindows, APackagedProgramIgnoresTheModuleFolderVariable) {
  const fs::path module = installed_module();
  TempDir dir;
  const auto o = run(copy_of_probe_in(dir), {}, {{openssl_fips::MODULE_DIR_ENV, module.string()}});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.switch_lines,
            std::string("win32\nOpen ssl version set.FIPS mode val=0\n") + kCannotSet);
}

TEST(FipsSwitchWindows, AnOpenSslConfigurationNamedByTheEnvironmentChangesNothing) {
  installed_module();
  TempDir dir;
  const fs::path planted = dir.write("openssl.cnf", testing::PLANTED_OPENSSL_CNF);
  const auto o = run(built_probe(), {}, {{"OPENSSL_CONF", planted.string()}});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.switch_lines, "win32\nOpen ssl version set.FIPS mode val=1\n");
  EXPECT_EQ(field(o, "sha256_provider"), "fips");
}

}  // namespace
}  // namespace quillon
