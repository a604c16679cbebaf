// The FIPS switch per platform, each case in a child process of its own: the
// switch changes its process for good. The probes are built against the
// win32 stand-in platform (real OpenSSL FIPS module), the darwin stand-in
// (TesselFIPSBootstrap stand-in) and the product platform of this machine.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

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
using testing::run_probe;
using testing::TempDir;

constexpr const char* kCannotSet =
    "Error while setting the fips mode,cannot set it to 1.Exiting.\n";
constexpr const char* kRefused = "refused: Operation not supported when fips mode is set to 1.";
constexpr const char* kSha256Abc =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kMd5Abc = "900150983cd24fb0d6963f7d28e17f72";

// What a probe printed: the switch's own lines, and the report after "----".
struct Outcome {
  std::string output;
  std::string switch_lines;
  std::map<std::string, std::string> report;
  bool reached_report = false;
  int status = -1;
};

Outcome run(const char* probe, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env) {
  const auto child = run_probe(probe, args, env);
  Outcome outcome;
  outcome.status = child.status;
  outcome.output = child.output;
  const auto marker = child.output.find("----\n");
  outcome.switch_lines = child.output.substr(0, marker);
  if (marker == std::string::npos) return outcome;
  outcome.reached_report = true;
  std::istringstream rest(child.output.substr(marker + 5));
  for (std::string line; std::getline(rest, line);) {
    const auto eq = line.find('=');
    outcome.report[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
  }
  return outcome;
}

// The module the setup script installs; every win32 case needs it. The
// stand-in probes take it from the build setting; this test binary is a
// packaged build, which would look beside itself.
fs::path installed_module() {
  const fs::path dir = QUILLON_TEST_FIPS_MODULE_DIR;
  EXPECT_TRUE(fs::exists(dir / "fips.so") && fs::exists(dir / "fipsmodule.cnf"))
      << "no FIPS module in " << dir << ": run scripts/build_fips_module.sh";
  return dir;
}

TEST(FipsSwitchWin32, StartsWithTwoLinesAndLeavesOnlyApprovedPrimitives) {
  installed_module();
  const std::string expected_gcm = testing::gcm_sample_seal();  // this process is not in FIPS mode
  // No argument is how the command-line entry calls it; 0 passes the check
  // and switches FIPS mode on all the same.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"1"}, {"0"}}) {
    SCOPED_TRACE(args.empty() ? "no mode" : "mode " + args[0]);
    const auto o = run(FIPS_PROBE_WIN32, args, {{openssl_fips::MODULE_DIR_ENV, ""}});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.switch_lines, "win32\nOpen ssl version set.FIPS mode val=1\n");
    EXPECT_EQ(o.report.at("sha256_provider"), "fips");
    EXPECT_EQ(o.report.at("sha256"), kSha256Abc);
    EXPECT_EQ(o.report.at("sha1"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(o.report.at("aes_128_gcm"), expected_gcm);
    EXPECT_EQ(o.report.at("md5"), kRefused);
    EXPECT_EQ(o.report.at("by_name"), kRefused);
    EXPECT_EQ(o.report.at("default_random"), "TesselRandom");
    EXPECT_EQ(o.report.at("default_is_process_instance"), "yes");
    EXPECT_EQ(o.report.at("system_random"), "TesselRandom");
    EXPECT_EQ(o.report.at("equal_seeds_repeat"), "no");
  }
}

TEST(FipsSwitchWin32, WithoutAUsableModuleFailsWithTheMessageAndStatusOne) {
  const fs::path module = installed_module();
  for (const auto& c : testing::broken_module_cases(module)) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testing::lay_out(c, module, "fips.so", dir);
    const auto o = run(FIPS_PROBE_WIN32, {}, {{openssl_fips::MODULE_DIR_ENV, dir.path().string()}});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.switch_lines,
              std::string("win32\nOpen ssl version set.FIPS mode val=0\n") + kCannotSet);
    EXPECT_FALSE(o.reached_report);
  }
}

TEST(FipsSwitchWin32, AnOpenSslConfigurationNamedByTheEnvironmentChangesNothing) {
  installed_module();
  const TempDir dir;
  dir.write("openssl.cnf", testing::PLANTED_OPENSSL_CNF);
  const auto o = run(FIPS_PROBE_WIN32, {},
                     {{"OPENSSL_CONF", (dir.path() / "openssl.cnf").string()},
                      {openssl_fips::MODULE_DIR_ENV, ""}});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.switch_lines, "win32\nOpen ssl version set.FIPS mode val=1\n");
  EXPECT_EQ(o.report.at("sha256_provider"), "fips");
  EXPECT_EQ(o.report.at("aes_128_gcm"), testing::gcm_sample_seal());
}

TEST(FipsSwitchDarwin, FollowsTheBootstrapComponentAndReplacesNothing) {
  struct Case {
    const char* behaviour;
    const char* lines;
    int status;
  };
  for (const Case& c :
       {Case{"already-on", "darwin\n", 0}, Case{"switch-works", "darwin\nFIPS mode val=1\n", 0},
        Case{"switch-fails", "darwin\n", 1}}) {
    SCOPED_TRACE(c.behaviour);
    const auto o = run(FIPS_PROBE_DARWIN, {}, {{"QUILLON_TESSEL_FIPS_STANDIN", c.behaviour}});
    EXPECT_EQ(o.status, c.status);
    if (c.status == 1) {
      EXPECT_EQ(o.switch_lines, std::string(c.lines) + kCannotSet);
      EXPECT_FALSE(o.reached_report);
      continue;
    }
    EXPECT_EQ(o.switch_lines, c.lines);
    EXPECT_EQ(o.report.at("md5"), kMd5Abc);
    EXPECT_EQ(o.report.at("by_name"), kSha256Abc);
    EXPECT_EQ(o.report.at("default_random"), "other");
    EXPECT_EQ(o.report.at("system_random"), "other");
  }
}

TEST(FipsSwitchOtherPlatform, PrintsOnlyThePlatformLine) {
  const auto o = run(FIPS_PROBE_PRODUCT, {}, {});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.switch_lines, std::string(platform()) + "\n");
  EXPECT_EQ(o.report.at("sha256_provider"), "default");
  EXPECT_EQ(o.report.at("md5"), kMd5Abc);
  EXPECT_EQ(o.report.at("default_random"), "other");
  // The process starts with a reproducible default generator.
  EXPECT_EQ(o.report.at("equal_seeds_repeat"), "yes");
}

// A packaged build takes the module only from beside its executable, where
// an ordinary user cannot plant one: the variable that a development build
// honours (the stand-in probes above) changes nothing.
TEST(FipsModuleFolder, PackagedBuildIgnoresTheVariable) {
  ASSERT_FALSE(is_development_build());
  const TempDir planted;
  ASSERT_EQ(::setenv(openssl_fips::MODULE_DIR_ENV, planted.path().c_str(), 1), 0);
  const fs::path chosen = openssl_fips::module_dir();
  ::unsetenv(openssl_fips::MODULE_DIR_ENV);
  EXPECT_EQ(chosen, host::executable_dir());
}

TEST(FipsSwitchAnyPlatform, RefusesAModeOtherThanZeroOrOneBeforePrinting) {
  for (const char* probe : {FIPS_PROBE_WIN32, FIPS_PROBE_DARWIN, FIPS_PROBE_PRODUCT}) {
    for (const char* mode : {"2", "-1"}) {
      SCOPED_TRACE(std::string(probe) + " mode " + mode);
      const auto o = run(probe, {mode}, {});
      EXPECT_EQ(o.status, 3);
      EXPECT_EQ(o.output, "----\ninvalid_argument: Mode can only be 1 or 0\n");
    }
  }
}

}  // namespace
}  // namespace quillon
