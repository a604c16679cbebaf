#include "common_lib/cloud/custom_exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common_lib/cloud/common_utils_cloud.h"
#include "common_lib/text/base64.h"
#include "common_lib/text/body_excerpt.h"
#include "common_lib/utils/common_utils_token.h"

namespace quillon {
namespace {

// Numbers are not padded, so 7 becomes QUILLON_7. Zero is still accepted, and the first refused
// value is -1.
TEST(FormatErrorCode, DecimalWithoutLeadingZerosAndNoNegatives) {
  EXPECT_EQ(format_error_code(0), "QUILLON_0");
  EXPECT_EQ(format_error_code(7), "QUILLON_7");
  EXPECT_EQ(format_error_code(300), "QUILLON_300");
  try {
    format_error_code(-1);
    FAIL() << "a negative code was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Error codes cannot be negative");
  }
}

// A row holds a factory and not a finished exception, because filling a vector from an initializer
// list copies the rows and a unique_ptr cannot be copied.
struct Expected {
  std::string name;
  std::function<std::unique_ptr<ClientException>()> make;
  std::string error_code;
  int status_code;
  std::string message;
};

// The values differ from the defaults, so the StatusCodeNot200 checks can tell that status,
// address, method and body really come from the response.
HttpResponse not_found_to_put() {
  HttpResponse r;
  r.status_code = 404;
  r.url = "https://h:443/tessel/legalholds/v4/job";
  r.method = "PUT";
  r.text = "{\"error\": \"gone\"}";
  return r;
}

// Only E is named by the caller; the argument types are deduced. The arguments are captured by
// value because the factory runs after this call has returned, and std::function converts the
// unique_ptr<E> to one of the base type.
template <class E, class... A>
std::function<std::unique_ptr<ClientException>()> make(A... args) {
  return [=] { return std::make_unique<E>(args...); };
}

// Every class with its defaults and the subclass rule: a field the class
// leaves alone keeps the base's default.
TEST(ClientExceptionFamily, FieldsFollowTheTable) {
  // The space at the end belongs to the expected message. what() adds its full stop after it,
  // which gives "Page ." in the full text.
  const std::string ping =
      "Either client with same clientID already exists or there is no QX Client registered with "
      "given clientID.Check QX Client Page ";
  // Some rows show which fields follow the base. DownloadRestartError repeats the code, status 0
  // and text of JobExceptions, while NotEnoughMemory, also a JobExceptions, has status 400.
  // StatusCodeNot200 keeps the general code but takes its status from the response. A resource
  // that is present but empty gives the same message as none.
  const std::vector<Expected> cases = {
      {"ClientException", make<ClientException>(), "QUILLON_100", 400, ""},
      {"ClientException(m, 418)", make<ClientException>(std::string("m"), 418), "QUILLON_100", 418,
       "m"},
      {"UnAuthorizedAccessError", make<UnAuthorizedAccessError>(), "QUILLON_109", 401,
       "Client not authorized to access this content"},
      {"InvalidRequest", make<InvalidRequest>(std::string("job id missing")), "QUILLON_102", 400,
       "Invalid request.job id missing"},
      {"InternalError", make<InternalError>(), "QUILLON_101", 500, "Internal error."},
      {"InternalError(400)", make<InternalError>(std::string("Internal error."), 400),
       "QUILLON_101", 400, "Internal error."},
      {"InternalErrorServer", make<InternalErrorServer>(), "QUILLON_500", 500,
       "Internal error at server side."},
      {"ClientCredentialsInvalid", make<ClientCredentialsInvalid>(), "QUILLON_301", 401,
       "Client credentials are incorrect."},
      {"ClientPingError", make<ClientPingError>(), "QUILLON_302", 400, ping},
      {"InsecureCloudUrl", make<InsecureCloudUrl>(), "QUILLON_303", 400,
       "The Nimbrel server must be reached over HTTPS."},
      {"RequestProxyException", make<RequestProxyException>(), "QUILLON_103", 400,
       "Cannot connect to the Nimbrel server due to proxy."},
      {"RequestConnectionErrorToNimbrelServer", make<RequestConnectionErrorToNimbrelServer>(),
       "QUILLON_300", 400, "Cannot connect to the Nimbrel server."},
      {"JobExceptions", make<JobExceptions>(), "QUILLON_104", 0, "Error while running job"},
      {"IncorrectPathException", make<IncorrectPathException>(std::string("/x")), "QUILLON_105",
       400, "Path=/x is incorrect"},
      {"PermissionException", make<PermissionException>(), "QUILLON_106", 400, "Permission error"},
      {"PermissionException(empty)",
       make<PermissionException>(std::string("Permission error"), std::optional<std::string>("")),
       "QUILLON_106", 400, "Permission error"},
      {"PermissionException(report.zip)",
       make<PermissionException>(std::string("Permission error"),
                                 std::optional<std::string>("report.zip")),
       "QUILLON_106", 400, "Permission error for resource=report.zip"},
      {"NotEnoughMemory", make<NotEnoughMemory>(), "QUILLON_107", 400, "Insufficient memory"},
      {"MultipleJobError", make<MultipleJobError>(), "QUILLON_108", 400,
       "Multiple JobError while downloading"},
      {"FileIntegrityFailure", make<FileIntegrityFailure>(), "QUILLON_110", 400,
       "File integrity check failed for few files."},
      {"AllFilesNotZipped", make<AllFilesNotZipped>(), "QUILLON_113", 400,
       "All downloaded files were not zipped."},
      {"DownloadRestartError", make<DownloadRestartError>(), "QUILLON_104", 0,
       "Error while running job"},
      {"ZipFileDeletedAfterDownload", make<ZipFileDeletedAfterDownload>(std::string("/z.zip")),
       "QUILLON_111", 400, "Zip file at /z.zip deleted after download"},
      {"ZipIntegrityCheckFailed", make<ZipIntegrityCheckFailed>(std::string("ab12")), "QUILLON_112",
       400, "Zip file has been tampered with.Hash value should be ab12."},
      {"StatusCodeNot200", make<StatusCodeNot200>(not_found_to_put()), "QUILLON_100", 404,
       "Status code is not 200.url=https://h:443/tessel/legalholds/v4/job,method=PUT,Status "
       "code=404.Response={\"error\": \"gone\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto e = c.make();
    EXPECT_EQ(e->error_code(), c.error_code);
    EXPECT_EQ(e->status_code(), c.status_code);
    EXPECT_EQ(e->message(), c.message);
    // what() adds its own full stop after the message. A message that already ends in one
    // therefore shows two, as in "Internal error..".
    EXPECT_EQ(std::string(e->what()), std::to_string(c.status_code) + " Error.\n" + c.message +
                                          ".\nError_code=" + c.error_code);
  }
}

TEST(ClientExceptionFamily, TextFormsOfTheExamples) {
  EXPECT_STREQ(RequestConnectionErrorToNimbrelServer().what(),
               "400 Error.\nCannot connect to the Nimbrel server..\nError_code=QUILLON_300");
  const std::string ping = ClientPingError().what();
  EXPECT_NE(ping.find("Check QX Client Page .\n"), std::string::npos) << ping;
  // The accessors return the bare constructor argument, so callers need not cut it out of the
  // message.
  EXPECT_EQ(IncorrectPathException("/p").path(), "/p");
  EXPECT_EQ(ZipFileDeletedAfterDownload("/z").zip_file_path(), "/z");
  EXPECT_EQ(ZipIntegrityCheckFailed("h").zip_hash(), "h");
}

TEST(ClientExceptionFamily, StatusCodeNot200QuotesAnExcerptOfTheBody) {
  HttpResponse huge = not_found_to_put();
  // 8 << 20 is 8388608 letters, and the newline makes 8388609. The message quotes only the first
  // BODY_EXCERPT_BYTES bytes but reports the full size, newline included.
  huge.text = std::string(8 << 20, 'b') + "\n";
  const StatusCodeNot200 e(huge);
  EXPECT_EQ(e.message(),
            "Status code is not 200.url=https://h:443/tessel/legalholds/v4/job,method=PUT,Status "
            "code=404.Response=" +
                std::string(BODY_EXCERPT_BYTES, 'b') + "...(8388609 bytes)");
}

// These relations decide the order of handlers: a catch for JobExceptions placed first also takes
// NotEnoughMemory and ZipFileDeletedAfterDownload, and one for DownloadRestartError takes
// ZipIntegrityCheckFailed.
TEST(ClientExceptionFamily, SubclassesAreCaughtByTheirBases) {
  EXPECT_THROW(throw ZipIntegrityCheckFailed("h"), DownloadRestartError);
  EXPECT_THROW(throw ZipFileDeletedAfterDownload("z"), JobExceptions);
  EXPECT_THROW(throw NotEnoughMemory(), JobExceptions);
  EXPECT_THROW(throw StatusCodeNot200(not_found_to_put()), ClientException);
  EXPECT_THROW(throw RequestProxyException(), std::exception);
}

// No exception gives an empty string, a member of the family gives its own code, and anything else
// gives the internal error code, even a thrown int.
TEST(ErrorCodeFromException, NoneFamilyAndOutsiders) {
  EXPECT_EQ(error_code_from_exception(std::exception_ptr()), "");
  // The cast picks the pointer overload; a plain nullptr would also convert to std::exception_ptr.
  EXPECT_EQ(error_code_from_exception(static_cast<const std::exception*>(nullptr)), "");
  EXPECT_EQ(error_code_from_exception(std::make_exception_ptr(std::runtime_error("x"))),
            "QUILLON_101");
  EXPECT_EQ(error_code_from_exception(std::make_exception_ptr(42)), "QUILLON_101");
  EXPECT_EQ(error_code_from_exception(std::make_exception_ptr(ClientPingError())), "QUILLON_302");
  const ZipIntegrityCheckFailed zip("h");
  // The static type is only std::exception here, so the code must be found from the object's real
  // type.
  const std::exception& as_base = zip;
  EXPECT_EQ(error_code_from_exception(&as_base), "QUILLON_112");
  const std::logic_error other("y");
  EXPECT_EQ(error_code_from_exception(&other), "QUILLON_101");
}

// Compared with literal texts and not with format_error_code(), so a change in the formatting
// cannot hide a change in a code.
TEST(ErrorCodes, TableValues) {
  EXPECT_EQ(ErrorCodes::ER_CLIENT_ERROR, "QUILLON_100");
  EXPECT_EQ(ErrorCodes::ER_NOT_ALL_FILES_ZIPPED, "QUILLON_113");
  EXPECT_EQ(ErrorCodes::ER_CANNOT_CONNECT_TO_NIMBREL, "QUILLON_300");
  EXPECT_EQ(ErrorCodes::ER_CLIENT_ALREADY_EXIST, "QUILLON_302");
  EXPECT_EQ(ErrorCodes::ER_INSECURE_CLOUD_URL, "QUILLON_303");
  EXPECT_EQ(ErrorCodes::ER_INTERNAL_ERROR_SERVER, "QUILLON_500");
  EXPECT_EQ(ErrorCodes::ER_UNAUTORIZED_ACCESS, "QUILLON_109");
}

// --- registration tokens

const std::string kTokenJson =
    "{\"global_customer_id\": \"77\", \"client_id\": \"cid\", \"client_password\": "
    "\"Secret-Pw-9\", \"discovery_service_url\": \"https://127.0.0.1:1\", \"version\": \"1\"}";

TEST(DecodeToken, ReadsTheMapInMemberOrder) {
  const std::string token = base64::b64encode(kTokenJson);
  const auto map = decode_token(token);
  EXPECT_EQ(map.begin().key(), "global_customer_id");
  EXPECT_EQ(map["client_password"], "Secret-Pw-9");
  // Characters outside the alphabet are skipped.
  std::string spaced;
  for (std::size_t i = 0; i < token.size(); ++i) {
    spaced += token[i];
    if (i % 10 == 0) spaced += "\n* ";
  }
  EXPECT_EQ(decode_token(spaced), map);
}

TEST(DecodeToken, BadTokensFailWithoutQuotingThem) {
  const std::string secret_json = "{\"client_password\": \"Secret-Pw-9\", ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"wrong padding", base64::b64encode(kTokenJson).substr(1)},
      {"not JSON", base64::b64encode(secret_json + "oops")},
      {"cut JSON", base64::b64encode(secret_json)},
      {"not UTF-8", base64::b64encode("{\"client_password\": \"Secret-Pw-9\xff\"}")},
      {"byte order mark", base64::b64encode("\xEF\xBB\xBF" + kTokenJson)},
      {"deeply nested",
       base64::b64encode(std::string(100000, '[') + "\"Secret-Pw-9\"" + std::string(100000, ']'))},
      {"empty", ""},
  };
  for (const auto& [name, token] : cases) {
    SCOPED_TRACE(name);
    try {
      decode_token(token);
      FAIL() << "accepted";
    } catch (const TokenDecodeError& e) {
      EXPECT_EQ(std::string(e.what()).find("Secret"), std::string::npos) << e.what();
    }
  }
}

TEST(GetSha1, IsSha256InLowerCaseHex) {
  // Python: hashlib.sha256(b"None").hexdigest()
  EXPECT_EQ(get_sha1("None"), "dc937b59892604f5a86ac96936cd7ff09e25f18ae6b758e8014a24c7fa039e91");
  // 256 bits in hexadecimal are 64 characters, whatever the length of the input.
  EXPECT_EQ(get_sha1("").size(), 64u);
}

}  // namespace
}  // namespace quillon
