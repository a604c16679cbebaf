// update_job against the fake cloud over verified TLS: the answer's JSON on
// 200, StatusCodeNot200 on any other final status, and the request layer's
// retries taken through a recording sleeper.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common_lib/cloud/auth_lib.h"
#include "common_lib/cloud/common_utils_job_update.h"
#include "common_lib/cloud/custom_exceptions.h"
#include "common_lib/logging/logger.h"
#include "support/capture_sink.h"
#include "support/cloud_peers.h"
#include "support/temp_dir.h"
#include "testing/test_hooks.h"

namespace quillon {
namespace {

using quillon::testing::CaptureSink;

class UpdateJob : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QUILLON_DEV_CLOUD_CA_FILE", peer_.ca().ca_file.c_str(), 1);
    quillon::testing::reset_request_lib();
    quillon::testing::reset_token_cache();
    quillon::testing::set_request_sleeper([this](std::chrono::milliseconds pause) {
      std::lock_guard lock(mutex_);
      pauses_.push_back(pause);
    });
    RequestLib::instance().init("client-id-1", "Client-Secret-Pw-7", peer_.url(), "77");
    log_.set_level(logging::Level::Debug);
    log_.add_sink(sink_);
  }
  void TearDown() override {
    quillon::testing::reset_request_lib();
    quillon::testing::reset_token_cache();
  }

  void scenario(const std::string& json) {
    peer_.cloud().set_scenario(dev::parse_scenario(nlohmann::ordered_json::parse(json)));
  }
  std::vector<std::chrono::milliseconds> pauses() {
    std::lock_guard lock(mutex_);
    return pauses_;
  }
  // Loggers are looked up by name, so a new number for each call keeps the sink of an earlier test
  // off this test's logger.
  static logging::Logger& fresh_logger() {
    static int count = 0;
    return logging::get_logger("update-job-test-" + std::to_string(++count));
  }

  // Must stay above peer_, which is built from its path: members are built in this order and
  // destroyed in reverse.
  quillon::testing::TempDir dir_;
  quillon::testing::FakeCloudPeer peer_{dir_.path()};
  logging::Logger& log_ = fresh_logger();
  std::shared_ptr<CaptureSink> sink_ = std::make_shared<CaptureSink>();
  // Guards pauses_, which the sleeper writes and the test reads.
  std::mutex mutex_;
  std::vector<std::chrono::milliseconds> pauses_;
};

TEST_F(UpdateJob, AnswerOf200IsReadAsJson) {
  scenario(R"({"routes": {"job": [{"status": 200, "body": {"job_id": 7, "state": "updated"}}]}})");
  nlohmann::ordered_json body;
  body["job_id"] = 7;
  body["status"] = "done";
  body["done"] = true;
  const auto answer = update_job(body, log_);
  EXPECT_EQ(answer, nlohmann::ordered_json::parse(R"({"job_id": 7, "state": "updated"})"));

  const auto requests = peer_.cloud().requests();
  // The last request is taken, so requests made before the update do not matter.
  const auto& patch = requests.back();
  EXPECT_EQ(patch["method"], "PATCH");
  EXPECT_EQ(patch["path"], "/tessel/legalholds/v4/job");
  // Compared after parsing, so spacing in the sent text is of no account.
  EXPECT_EQ(nlohmann::ordered_json::parse(patch["body"].get<std::string>()), body);
  const std::string text = sink_->text();
  // The log shows the body as Python would print it, with single quotes and True, not as JSON.
  EXPECT_NE(text.find("Update_job started with request={'job_id': 7, 'status': 'done', "
                      "'done': True}"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Update response successful.Job updated"), std::string::npos) << text;
}

TEST_F(UpdateJob, AnySuccessOtherThan200IsRefused) {
  for (const int status : {204, 201, 202}) {
    scenario(R"({"routes": {"job": [{"status": )" + std::to_string(status) + R"(, "body": ""}]}})");
    try {
      update_job({{"job_id", 1}}, log_);
      // Reached only when update_job returns without throwing.
      ADD_FAILURE() << status;
    } catch (const StatusCodeNot200& e) {
      EXPECT_EQ(e.status_code(), status);
    }
  }
  // Looked up once after the loop: none of the three statuses may have logged success.
  EXPECT_EQ(sink_->text().find("Update response successful.Job updated"), std::string::npos);
}

TEST_F(UpdateJob, ServerErrorStormIsRetriedTenTimesThreeSecondsApartThenRefused) {
  // With times at -1 the 500 does not run out, so the client's own limit ends the retries.
  scenario(R"({"routes": {"job": [{"status": 500, "times": -1}]}})");
  try {
    update_job({{"job_id", 1}}, log_);
    ADD_FAILURE() << "no failure";
  } catch (const StatusCodeNot200& e) {
    EXPECT_EQ(e.status_code(), 500);
  }
  // One first request and ten retries make 11. There are ten pauses, as none follows the last
  // refusal.
  EXPECT_EQ(peer_.cloud().count("job"), 11);
  EXPECT_EQ(pauses(), std::vector<std::chrono::milliseconds>(10, std::chrono::seconds(3)));
}

TEST_F(UpdateJob, AnswerThatIsNoJsonIsAnError) {
  scenario(
      R"({"routes": {"job": [{"status": 200, "body": "not json", "content_type": "text/plain"}]}})");
  // A 200 alone is not enough: the JSON library's error reaches the caller instead of an empty
  // answer.
  EXPECT_THROW(update_job({{"job_id", 1}}, log_), nlohmann::json::exception);
}

}  // namespace
}  // namespace quillon
