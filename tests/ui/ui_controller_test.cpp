/*
 * Checks how a port text is parsed, how the command-line controller builds addresses and checks
 * its arguments, and how failures of a command become messages. The controller tests run on
 * PrintCapture, which sends printed messages to out_ and turns a thrown ExitRequest into a status,
 * so a requested exit does not end the test program. out_ keeps growing within a test, so it is
 * cleared before each further case whose text is compared.
 */
#include "ui/ui_controller.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common_lib/base/exit_request.h"
#include "common_lib/net/http_client.h"
#include "ui/print_capture.h"
#include "ui/ui_msg.h"

namespace quillon::ui {
namespace {

using ControllerTest = PrintCapture;

TEST(ParsePortNumber, AcceptsWhatAnIntegerTextMayBe) {
  // Surrounding white space, a sign, leading zeros and a single underscore between digits are
  // accepted. The last literal is split in two because a hex escape takes every hex digit that
  // follows, so the 5 would otherwise become part of it.
  const std::pair<const char*, std::int64_t> good[] = {{"5001", 5001},
                                                       {" 5001\n", 5001},
                                                       {"+7", 7},
                                                       {"-3", -3},
                                                       {"007", 7},
                                                       {"5_001", 5001},
                                                       {"\xE3\x80\x80"
                                                        "5001",
                                                        5001}};
  for (const auto& [text, value] : good) EXPECT_EQ(parse_port_number(text), value) << text;
  // The number of twenty nines does not fit in 64 bits and must be refused, not wrapped. The last
  // two texts show that an underscore needs a digit on both sides.
  for (const char* bad :
       {"", " ", "50x1", "5001.0", "0x10", "+", "99999999999999999999", "5__001", "_5001"}) {
    EXPECT_THROW(parse_port_number(bad), std::invalid_argument) << bad;
  }
}

TEST_F(ControllerTest, BuildingFailsForAPortThatIsNotANumber) {
  EXPECT_THROW(CLI_Controller(CliArgs{}, "50x1"), std::invalid_argument);
  // The path is appended as given, with its own slash; without a path the address ends after the
  // port.
  EXPECT_EQ(CLI_Controller(CliArgs{}, "5001").get_url("/info"), "http://localhost:5001/info");
  EXPECT_EQ(CLI_Controller(CliArgs{}, "5001").get_url(), "http://localhost:5001");
}

// The proxy is on and its port is "bad", which would end a registration with status 1; for "info"
// the check returns and prints nothing.
TEST_F(ControllerTest, CheckArgsIgnoresEverythingButTheActionForInfo) {
  CliArgs args;
  args.action = "info";
  args.client_proxy = "True";
  args.client_proxy_port = "bad";
  EXPECT_EQ(exit_of([&] { CLI_Controller(args, "1").check_args(); }), std::nullopt);
  EXPECT_EQ(out_.str(), "");
}

// A status of nullopt means that check_args returned, so the arguments were accepted; printed is
// the exact output.
struct ArgsCase {
  const char* name;
  CliArgs args;
  std::optional<int> status;
  std::string printed;
};

TEST_F(ControllerTest, CheckArgsForRegistration) {
  // The proxy address, user and password are filled in every row, so only the token, the proxy
  // switch and the port decide the outcome.
  const auto reg = [](std::optional<std::string> token, std::optional<std::string> proxy,
                      std::optional<std::string> port) {
    CliArgs a;
    a.action = "reg";
    a.client_token = std::move(token);
    a.client_proxy = std::move(proxy);
    a.client_proxy_ip = "10.0.0.1";
    a.client_proxy_port = std::move(port);
    a.client_proxy_username = "u";
    a.client_proxy_password = "p";
    return a;
  };
  const std::string port_reason =
      "ERROR: Proxy format is incorrect.Proxy port should be a positive number between 0 and "
      "65535\n";
  // The port is looked at only when the proxy is "True": "bad" passes with no proxy or "False".
  // Values count, not length: "0080" is 80, while the long text with leading zeros is 65536, one
  // too many. "+1" and " 1" are refused here although parse_port_number accepts a sign and spaces.
  const ArgsCase cases[] = {
      {"no token", reg(std::nullopt, std::nullopt, "1"), 1,
       "ERROR: -token is mandatory for --action=reg\n"},
      {"empty token", reg("", "True", "1"), 1, "ERROR: -token is mandatory for --action=reg\n"},
      {"no proxy", reg("t", std::nullopt, "bad"), std::nullopt, ""},
      {"proxy False", reg("t", "False", "bad"), std::nullopt, ""},
      {"port 0", reg("t", "True", "0"), std::nullopt, ""},
      {"port 0080", reg("t", "True", "0080"), std::nullopt, ""},
      {"port 65535", reg("t", "True", "65535"), std::nullopt, ""},
      {"port 65536", reg("t", "True", "65536"), 1, port_reason},
      {"huge port", reg("t", "True", "000000000000000000065536"), 1, port_reason},
      {"port -1", reg("t", "True", "-1"), 1, port_reason},
      {"port +1", reg("t", "True", "+1"), 1, port_reason},
      {"port with space", reg("t", "True", " 1"), 1, port_reason},
      {"port missing", reg("t", "True", std::nullopt), 1,
       "ERROR: Proxy format is incorrect.All proxy info required if -pr=True\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    out_.str("");
    EXPECT_EQ(exit_of([&] { CLI_Controller(c.args, "1").check_args(); }), c.status);
    EXPECT_EQ(out_.str(), c.printed);
  }
}

TEST_F(ControllerTest, CommandWrapperTurnsFailuresIntoMessages) {
  // req_try_except only wraps the function; it runs when exit_of calls the wrapper.
  const auto connection = req_try_except([] { throw ConnectionFailure("refused"); });
  EXPECT_EQ(exit_of(connection), 1);
  EXPECT_EQ(out_.str(), "ERROR: Cannot connect to internal service/daemon.\n");

  out_.str("");
  const auto other = req_try_except([] { throw std::runtime_error("boom"); });
  EXPECT_EQ(exit_of(other), 1);
  EXPECT_EQ(out_.str(), "ERROR: Internal Error.\n");

  out_.str("");
  // An exit the command asked for itself passes through with its own status and no message, unlike
  // the runtime_error above, which becomes status 1.
  const auto printed_exit = req_try_except([] { throw ExitRequest{0}; });
  EXPECT_EQ(exit_of(printed_exit), 0);
  EXPECT_EQ(out_.str(), "");

  int calls = 0;
  // The trailing call runs the wrapped function; without it calls would stay 0.
  req_try_except([&calls] { ++calls; })();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace quillon::ui
