// The client's own failures: one family of exceptions, each carrying an
// error code ("QUILLON_300"), an HTTP-like status code and a message, and the
// table of error codes. what() is the three-line text form
// "<status> Error.\n<message>.\nError_code=<code>".
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "common_lib/base/source_location.h"
#include "common_lib/logging/logger.h"
#include "common_lib/net/http_client.h"

namespace quillon {

inline constexpr std::string_view ERROR_INITIAL = "QUILLON";
inline constexpr std::string_view ERROR_CONCAT_STRING = "_";

// "QUILLON_" followed by code in decimal; a negative code throws
// std::invalid_argument("Error codes cannot be negative").
std::string format_error_code(std::int64_t code);

struct ErrorCodes {
  static inline const std::string ER_CLIENT_ERROR = format_error_code(100);
  static inline const std::string ER_INTERNAL_ERROR = format_error_code(101);
  static inline const std::string ER_INVALID_REQUEST = format_error_code(102);
  static inline const std::string ER_PROXY_ERROR = format_error_code(103);
  static inline const std::string ER_JOB_ERROR = format_error_code(104);
  static inline const std::string ER_PATH_INCORRECT = format_error_code(105);
  static inline const std::string ER_PERMISSION_ERROR = format_error_code(106);
  static inline const std::string ER_INSUFFICIENT_MEMORY = format_error_code(107);
  static inline const std::string ER_MULTIPLE_JOB_ERROR = format_error_code(108);
  static inline const std::string ER_UNAUTORIZED_ACCESS = format_error_code(109);
  static inline const std::string ER_FILE_INTEGRITY = format_error_code(110);
  static inline const std::string ER_ZIP_FILE_DELETED = format_error_code(111);
  static inline const std::string ER_ZIP_FILE_INTEGRITY_FAILED = format_error_code(112);
  static inline const std::string ER_NOT_ALL_FILES_ZIPPED = format_error_code(113);
  static inline const std::string ER_CANNOT_CONNECT_TO_NIMBREL = format_error_code(300);
  static inline const std::string ER_ID_PASS_INCORRECT = format_error_code(301);
  static inline const std::string ER_CLIENT_ALREADY_EXIST = format_error_code(302);
  static inline const std::string ER_INSECURE_CLOUD_URL = format_error_code(303);
  static inline const std::string ER_INTERNAL_ERROR_SERVER = format_error_code(500);
};

// The base of the family. Its fields are fixed when it is made; every
// subclass sets its own and leaves the others at the base's defaults (error
// code "QUILLON_100", status 400, empty message).
class ClientException : public std::exception, public logging::RaisedAt {
 public:
  explicit ClientException(std::string message = "", int status_code = 400,
                           SourceLocation where = SourceLocation::current());

  const std::string& error_code() const noexcept { return error_code_; }
  int status_code() const noexcept { return status_code_; }
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return text_.c_str(); }

 protected:
  struct Fields {
    std::optional<std::string> error_code;
    std::optional<int> status_code;
    std::optional<std::string> message;
  };
  ClientException(Fields fields, SourceLocation where);

 private:
  std::string error_code_;
  int status_code_;
  std::string message_;
  std::string text_;
};

class UnAuthorizedAccessError : public ClientException {
 public:
  explicit UnAuthorizedAccessError(SourceLocation where = SourceLocation::current());
};

class InvalidRequest : public ClientException {
 public:
  explicit InvalidRequest(std::string_view msg_append,
                          std::string_view message = "Invalid request.",
                          SourceLocation where = SourceLocation::current());
};

class InternalError : public ClientException {
 public:
  explicit InternalError(std::string message = "Internal error.", int status_code = 500,
                         SourceLocation where = SourceLocation::current());
};

class InternalErrorServer : public ClientException {
 public:
  explicit InternalErrorServer(std::string message = "Internal error at server side.",
                               int status_code = 500,
                               SourceLocation where = SourceLocation::current());
};

class ClientCredentialsInvalid : public ClientException {
 public:
  explicit ClientCredentialsInvalid(std::string message = "Client credentials are incorrect.",
                                    SourceLocation where = SourceLocation::current());
};

class ClientPingError : public ClientException {
 public:
  explicit ClientPingError(
      std::string message =
          "Either client with same clientID already exists or there is no QX Client registered "
          "with given clientID.Check QX Client Page ",
      SourceLocation where = SourceLocation::current());
};

class RequestProxyException : public ClientException {
 public:
  explicit RequestProxyException(
      std::string message = "Cannot connect to the Nimbrel server due to proxy.",
      SourceLocation where = SourceLocation::current());
};

class RequestConnectionErrorToNimbrelServer : public ClientException {
 public:
  explicit RequestConnectionErrorToNimbrelServer(
      std::string message = "Cannot connect to the Nimbrel server.",
      SourceLocation where = SourceLocation::current());
};

// A cloud URL (the registration token's discovery URL, the gateway that
// discovery names) that is not https://: the client's credentials and access
// token never travel without TLS.
class InsecureCloudUrl : public ClientException {
 public:
  explicit InsecureCloudUrl(std::string message = "The Nimbrel server must be reached over HTTPS.",
                            SourceLocation where = SourceLocation::current());
};

class JobExceptions : public ClientException {
 public:
  explicit JobExceptions(std::string msg = "Error while running job", int status_code = 0,
                         SourceLocation where = SourceLocation::current());

 protected:
  JobExceptions(Fields fields, SourceLocation where) : ClientException(std::move(fields), where) {}
};

class IncorrectPathException : public JobExceptions {
 public:
  explicit IncorrectPathException(std::string path,
                                  SourceLocation where = SourceLocation::current());
  const std::string& path() const noexcept { return path_; }

 private:
  std::string path_;
};

class PermissionException : public JobExceptions {
 public:
  explicit PermissionException(std::string msg = "Permission error",
                               std::optional<std::string> resource = std::nullopt,
                               SourceLocation where = SourceLocation::current());
};

class NotEnoughMemory : public JobExceptions {
 public:
  explicit NotEnoughMemory(std::string msg = "Insufficient memory",
                           SourceLocation where = SourceLocation::current());
};

class MultipleJobError : public JobExceptions {
 public:
  explicit MultipleJobError(std::string msg = "Multiple JobError while downloading",
                            SourceLocation where = SourceLocation::current());
};

class FileIntegrityFailure : public JobExceptions {
 public:
  explicit FileIntegrityFailure(std::string msg = "File integrity check failed for few files.",
                                SourceLocation where = SourceLocation::current());
};

class AllFilesNotZipped : public JobExceptions {
 public:
  explicit AllFilesNotZipped(std::string msg = "All downloaded files were not zipped.",
                             SourceLocation where = SourceLocation::current());
};

// A response the caller could not accept: status code of the response, error
// code "QUILLON_100", message msg followed by
// "url=<final URL>,method=<verb>,Status code=<status>.Response=<body>", the
// body as body_excerpt shows it.
class StatusCodeNot200 : public ClientException {
 public:
  explicit StatusCodeNot200(const HttpResponse& resp,
                            std::string_view msg = "Status code is not 200.",
                            SourceLocation where = SourceLocation::current());
};

class DownloadRestartError : public JobExceptions {
 public:
  explicit DownloadRestartError(std::string msg = "Error while running job", int status_code = 0,
                                SourceLocation where = SourceLocation::current());

 protected:
  DownloadRestartError(Fields fields, SourceLocation where)
      : JobExceptions(std::move(fields), where) {}
};

class ZipFileDeletedAfterDownload : public DownloadRestartError {
 public:
  explicit ZipFileDeletedAfterDownload(std::string zip_file_path,
                                       SourceLocation where = SourceLocation::current());
  const std::string& zip_file_path() const noexcept { return zip_file_path_; }

 private:
  std::string zip_file_path_;
};

class ZipIntegrityCheckFailed : public DownloadRestartError {
 public:
  explicit ZipIntegrityCheckFailed(std::string zip_hash,
                                   SourceLocation where = SourceLocation::current());
  const std::string& zip_hash() const noexcept { return zip_hash_; }

 private:
  std::string zip_hash_;
};

}  // namespace quillon
