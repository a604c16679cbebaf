/*
 * Compares, character by character, what console messages print and which exit status they
 * request. The tests run on PrintCapture: messages write to out_, and exit_of gives the status of
 * a thrown ExitRequest, or nullopt when the call returned. The later part feeds service answers as
 * JSON to parse_and_print_response and checks both the text and the status, or the failure for an
 * answer of the wrong shape.
 */
#include "ui/ui_msg.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "common_lib/base/exit_request.h"
#include "ui/print_capture.h"

namespace quillon::ui {
namespace {

using nlohmann::ordered_json;

using MessagePrint = PrintCapture;

// Two texts differ by design of the checks: an empty message becomes "Internal error", while the
// constant reads "Internal Error." with a capital and a full stop.
TEST_F(MessagePrint, ErrorMessagesCarryThePrefixAndAnEmptyTextBecomesInternalError) {
  EXPECT_EQ(CLI_ErrorMessage("x").msg(), "ERROR: x");
  EXPECT_EQ(CLI_ErrorMessage("").msg(), "ERROR: Internal error");
  EXPECT_EQ(CLI_MSG_CONSTANTS::ER_INTERNAL_ERROR.msg(), "ERROR: Internal Error.");
}

// The additional text follows the message directly, with no space between: "incorrect." and "All"
// run together.
TEST_F(MessagePrint, AppendsAdditionalTextAndEndsWithTheExitCode) {
  const auto status = exit_of([] {
    CLI_MSG_CONSTANTS::ER_PROXY_INFORMATION_INCORRECT.print_and_exit(
        1, std::string("All proxy info required if -pr=True"));
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out_.str(), "ERROR: Proxy format is incorrect.All proxy info required if -pr=True\n");
}

// Status 0 is a request to exit like any other, not a sign to carry on; only print() returns to
// its caller. Both end their text with a line break.
TEST_F(MessagePrint, ExitCodeZeroStillEndsTheProgram) {
  EXPECT_EQ(exit_of([] { CLI_Message("done").print_and_exit(0); }), 0);
  EXPECT_EQ(exit_of([] { CLI_Message("go on").print(); }), std::nullopt);
  EXPECT_EQ(out_.str(), "done\ngo on\n");
}

TEST_F(MessagePrint, NamedValuesFillPlaceholdersOnceWithoutNamedValuesBracesStay) {
  // The value itself contains "{version}". It must appear as it is, so text that was filled in is
  // not searched for placeholders again. The nullopt stands where additional text would go.
  CLI_MSG_CONSTANTS::CLIENT_INFO.print(std::nullopt, {{"version", "{version}2"}});
  CLI_MSG_CONSTANTS::CLIENT_INFO.print();
  EXPECT_EQ(out_.str(),
            "client_details: --\nclient_version: {version}2\n"
            "client_details: --\nclient_version: {version}\n");
}

TEST_F(MessagePrint, DetailsTemplateLayout) {
  CLI_MSG_CONSTANTS::CLIENT_DETAILS_INFO.print(std::nullopt, {{"id", "I"},
                                                              {"name", "N"},
                                                              {"connected", "True"},
                                                              {"proxy_enabled", "False"},
                                                              {"proxy_ip", "--"},
                                                              {"proxy_port", "--"},
                                                              {"proxy_username", "--"},
                                                              {"version", "2.0.4"}});
  EXPECT_EQ(out_.str(),
            "Client_details:\n  client_secret_id: I\n  client_name: N\n  connected: True\n"
            "Proxy_enabled: False\n    proxy_ip: --\n    proxy_port: --\n"
            "    proxy_username: --\nClient_version: 2.0.4\n");
}

// exit_code is what the caller passes in, expected_status what the call must request. An empty
// pair of braces in a row means nullopt for either.
struct ResponseCase {
  const char* name;
  const char* json;
  std::optional<int> exit_code;
  std::optional<int> expected_status;  // nullopt: a failure
  const char* printed;
};

using ParseAndPrintResponse = PrintCapture;

TEST_F(ParseAndPrintResponse, Table) {
  // Without an exit code, success ends with 0 and an error with 1. A given code is used, as 3 and
  // 5 show, but an error given 0 still ends with 1. Each list item gets its own line and printing
  // adds one more break, so ["a","b"] gives "a\nb\n\n".
  const ResponseCase cases[] = {
      {"success text", R"({"status":"success","msg":"Registered."})", {}, 0, "Registered.\n"},
      {"success list", R"({"status":"success","msg":["a","b"]})", {}, 0, "a\nb\n\n"},
      {"error text", R"({"status":"error","msg":"Bad token."})", {}, 1, "ERROR: Bad token.\n"},
      {"error empty text", R"({"status":"error","msg":""})", {}, 1, "ERROR: Internal error\n"},
      {"error empty list", R"({"status":"error","msg":[]})", {}, 1, "ERROR: Internal error\n"},
      {"error null", R"({"status":"error","msg":null})", {}, 1, "ERROR: Internal error\n"},
      {"error list", R"({"status":"error","msg":["x"]})", {}, 1, "ERROR: x\n\n"},
      {"error exit 0 becomes 1", R"({"status":"error","msg":"e"})", 0, 1, "ERROR: e\n"},
      {"error exit 3", R"({"status":"error","msg":"e"})", 3, 3, "ERROR: e\n"},
      {"success exit 5", R"({"status":"success","msg":"s"})", 5, 5, "s\n"},
      {"success number", R"({"status":"success","msg":5})", {}, 0, "5\n"},
      {"unknown status", R"({"status":"pending","msg":"m"})", {}, {}, ""},
      {"status not text", R"({"status":1,"msg":"m"})", {}, {}, ""},
      {"no status", R"({"msg":"m"})", {}, {}, ""},
      {"no msg", R"({"status":"success"})", {}, {}, ""},
      {"list with a number", R"({"status":"success","msg":["a",1]})", {}, {}, ""},
      {"not a map", R"(["status","msg"])", {}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    out_.str("");
    // Every row is valid JSON, so a failure comes from the shape of the answer and not from this
    // parse.
    const auto res = ordered_json::parse(c.json);
    if (c.expected_status) {
      EXPECT_EQ(exit_of([&] { CLI_Message::parse_and_print_response(res, c.exit_code); }),
                c.expected_status);
    } else {
      // An answer of the wrong shape must throw runtime_error, not request an exit.
      EXPECT_THROW(CLI_Message::parse_and_print_response(res, c.exit_code), std::runtime_error);
    }
    // Checked for failures too: nothing may be printed before the throw, so the list ["a",1] must
    // not leave its valid first item in the output.
    EXPECT_EQ(out_.str(), c.printed);
  }
}

}  // namespace
}  // namespace quillon::ui
