/// The client's own failures: one family of exceptions, each carrying an
/// error code ("QUILLON_300"), an HTTP-like status code and a message, and the
/// table of error codes. what() is the three-line text form
/// "<status> Error.\n<message>.\nError_code=<code>".
/// @file
/// @brief The client's own exceptions (ClientException and its family) and the error codes.
///
/// Every exception here is a ClientException: catch that type to catch them all.
/// Each one records where it was thrown (RaisedAt::raised_at()): its constructor's
/// last parameter is defaulted to the caller's place; leave it out.
///
/// The exception objects are immutable after construction and may be read from
/// any thread.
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

/// Prefix of every error code.
inline constexpr std::string_view ERROR_INITIAL = "QUILLON";
/// Separator between the prefix and the number of an error code.
inline constexpr std::string_view ERROR_CONCAT_STRING = "_";

/// "QUILLON_" followed by code in decimal; a negative code throws
/// std::invalid_argument("Error codes cannot be negative").
/// @throws std::invalid_argument when code is negative.
std::string format_error_code(std::int64_t code);

/// The error codes of the client's failures: "QUILLON_<number>".
struct ErrorCodes {
  /// "QUILLON_100": a client-side failure (the default of ClientException).
  static inline const std::string ER_CLIENT_ERROR = format_error_code(100);
  /// "QUILLON_101": an internal failure of the client (InternalError).
  static inline const std::string ER_INTERNAL_ERROR = format_error_code(101);
  /// "QUILLON_102": a request the client refuses (InvalidRequest).
  static inline const std::string ER_INVALID_REQUEST = format_error_code(102);
  /// "QUILLON_103": the proxy could not be passed (RequestProxyException).
  static inline const std::string ER_PROXY_ERROR = format_error_code(103);
  /// "QUILLON_104": a job failed (JobExceptions, DownloadRestartError).
  static inline const std::string ER_JOB_ERROR = format_error_code(104);
  /// "QUILLON_105": a path is wrong (IncorrectPathException).
  static inline const std::string ER_PATH_INCORRECT = format_error_code(105);
  /// "QUILLON_106": a permission is missing (PermissionException).
  static inline const std::string ER_PERMISSION_ERROR = format_error_code(106);
  /// "QUILLON_107": not enough memory or disk (NotEnoughMemory).
  static inline const std::string ER_INSUFFICIENT_MEMORY = format_error_code(107);
  /// "QUILLON_108": several job failures (MultipleJobError).
  static inline const std::string ER_MULTIPLE_JOB_ERROR = format_error_code(108);
  /// "QUILLON_109": access refused (UnAuthorizedAccessError).
  static inline const std::string ER_UNAUTORIZED_ACCESS = format_error_code(109);
  /// "QUILLON_110": downloaded files failed their integrity check (FileIntegrityFailure).
  static inline const std::string ER_FILE_INTEGRITY = format_error_code(110);
  /// "QUILLON_111": the ZIP file vanished after its download (ZipFileDeletedAfterDownload).
  static inline const std::string ER_ZIP_FILE_DELETED = format_error_code(111);
  /// "QUILLON_112": the ZIP file's hash does not match (ZipIntegrityCheckFailed).
  static inline const std::string ER_ZIP_FILE_INTEGRITY_FAILED = format_error_code(112);
  /// "QUILLON_113": not every downloaded file was zipped (AllFilesNotZipped).
  static inline const std::string ER_NOT_ALL_FILES_ZIPPED = format_error_code(113);
  /// "QUILLON_300": the Nimbrel cloud could not be reached (RequestConnectionErrorToNimbrelServer).
  static inline const std::string ER_CANNOT_CONNECT_TO_NIMBREL = format_error_code(300);
  /// "QUILLON_301": the client's credentials were refused (ClientCredentialsInvalid).
  static inline const std::string ER_ID_PASS_INCORRECT = format_error_code(301);
  /// "QUILLON_302": the client exists already, or is not registered (ClientPingError).
  static inline const std::string ER_CLIENT_ALREADY_EXIST = format_error_code(302);
  /// "QUILLON_303": a cloud URL that is not https:// (InsecureCloudUrl).
  static inline const std::string ER_INSECURE_CLOUD_URL = format_error_code(303);
  /// "QUILLON_500": a failure on the server's side (InternalErrorServer).
  static inline const std::string ER_INTERNAL_ERROR_SERVER = format_error_code(500);
};

// The base of the family. Its fields are fixed when it is made; every
// subclass sets its own and leaves the others at the base's defaults (error
// code "QUILLON_100", status 400, empty message).
/// Base of the client's own failures: an error code (ErrorCodes), an HTTP-like
/// status code and a message, fixed when it is made. what() is the three-line
/// text "<status> Error.\n<message>.\nError_code=<code>".
class ClientException : public std::exception, public logging::RaisedAt {
 public:
  /// A client failure: error code "QUILLON_100", the given status and message.
  explicit ClientException(std::string message = "", int status_code = 400,
                           SourceLocation where = SourceLocation::current());

  /// The error code, e.g. "QUILLON_300".
  const std::string& error_code() const noexcept { return error_code_; }
  /// The HTTP-like status code.
  int status_code() const noexcept { return status_code_; }
  /// The message.
  const std::string& message() const noexcept { return message_; }
  /// "<status> Error.\n<message>.\nError_code=<code>".
  const char* what() const noexcept override { return text_.c_str(); }

 protected:
  /// What a derived type sets; the others keep the base's defaults.
  struct Fields {
    /// The error code, or the default "QUILLON_100".
    std::optional<std::string> error_code;
    /// The status code, or the default 400.
    std::optional<int> status_code;
    /// The message, or the default (empty).
    std::optional<std::string> message;
  };
  /// For derived types: the fields they set, and the place handed on.
  ClientException(Fields fields, SourceLocation where);

 private:
  std::string error_code_;
  int status_code_;
  std::string message_;
  std::string text_;
};

/// Access refused: "QUILLON_109", status 401, message "Client not authorized to
/// access this content".
class UnAuthorizedAccessError : public ClientException {
 public:
  /// Makes one; the place is the caller's.
  explicit UnAuthorizedAccessError(SourceLocation where = SourceLocation::current());
};

/// A request the client refuses: "QUILLON_102", status 400.
class InvalidRequest : public ClientException {
 public:
  /// The message is message followed by msg_append.
  explicit InvalidRequest(std::string_view msg_append,
                          std::string_view message = "Invalid request.",
                          SourceLocation where = SourceLocation::current());
};

/// An internal failure: "QUILLON_101", status 500 unless given.
class InternalError : public ClientException {
 public:
  /// Makes one with that message and status.
  explicit InternalError(std::string message = "Internal error.", int status_code = 500,
                         SourceLocation where = SourceLocation::current());
};

/// A failure on the server's side: "QUILLON_500", status 500 unless given.
class InternalErrorServer : public ClientException {
 public:
  /// Makes one with that message and status.
  explicit InternalErrorServer(std::string message = "Internal error at server side.",
                               int status_code = 500,
                               SourceLocation where = SourceLocation::current());
};

/// The cloud refused the client's credentials: "QUILLON_301", status 401.
class ClientCredentialsInvalid : public ClientException {
 public:
  /// Makes one with that message.
  explicit ClientCredentialsInvalid(std::string message = "Client credentials are incorrect.",
                                    SourceLocation where = SourceLocation::current());
};

/// The client exists already, or none is registered with that ID: "QUILLON_302", status 400.
class ClientPingError : public ClientException {
 public:
  /// Makes one with that message.
  explicit ClientPingError(
      std::string message =
          "Either client with same clientID already exists or there is no QX Client registered "
          "with given clientID.Check QX Client Page ",
      SourceLocation where = SourceLocation::current());
};

/// The proxy could not be passed: "QUILLON_103", status 400.
class RequestProxyException : public ClientException {
 public:
  /// Makes one with that message.
  explicit RequestProxyException(
      std::string message = "Cannot connect to the Nimbrel server due to proxy.",
      SourceLocation where = SourceLocation::current());
};

/// The Nimbrel cloud could not be reached: "QUILLON_300", status 400.
class RequestConnectionErrorToNimbrelServer : public ClientException {
 public:
  /// Makes one with that message.
  explicit RequestConnectionErrorToNimbrelServer(
      std::string message = "Cannot connect to the Nimbrel server.",
      SourceLocation where = SourceLocation::current());
};

/// A cloud URL (the registration token's discovery URL, the gateway that
/// discovery names) that is not https://: the client's credentials and access
/// token never travel without TLS.
/// Error code "QUILLON_303", status 400.
class InsecureCloudUrl : public ClientException {
 public:
  /// Makes one with that message.
  explicit InsecureCloudUrl(std::string message = "The Nimbrel server must be reached over HTTPS.",
                            SourceLocation where = SourceLocation::current());
};

/// A job failed: "QUILLON_104", status 0 unless given; base of the job failures.
class JobExceptions : public ClientException {
 public:
  /// Makes one with that message and status.
  explicit JobExceptions(std::string msg = "Error while running job", int status_code = 0,
                         SourceLocation where = SourceLocation::current());

 protected:
  /// For derived types: the fields they set, and the place handed on.
  JobExceptions(Fields fields, SourceLocation where) : ClientException(std::move(fields), where) {}
};

/// A wrong path: "QUILLON_105", status 400, message "Path=<path> is incorrect".
class IncorrectPathException : public JobExceptions {
 public:
  /// Makes one for that path.
  explicit IncorrectPathException(std::string path,
                                  SourceLocation where = SourceLocation::current());
  /// The path.
  const std::string& path() const noexcept { return path_; }

 private:
  std::string path_;
};

/// A missing permission: "QUILLON_106", status 400.
class PermissionException : public JobExceptions {
 public:
  /// The message is msg, followed by " for resource=<resource>" when a resource is named.
  explicit PermissionException(std::string msg = "Permission error",
                               std::optional<std::string> resource = std::nullopt,
                               SourceLocation where = SourceLocation::current());
};

/// Not enough memory: "QUILLON_107", status 400.
class NotEnoughMemory : public JobExceptions {
 public:
  /// Makes one with that message.
  explicit NotEnoughMemory(std::string msg = "Insufficient memory",
                           SourceLocation where = SourceLocation::current());
};

/// Several job failures: "QUILLON_108", status 400.
class MultipleJobError : public JobExceptions {
 public:
  /// Makes one with that message.
  explicit MultipleJobError(std::string msg = "Multiple JobError while downloading",
                            SourceLocation where = SourceLocation::current());
};

/// Files failed their integrity check: "QUILLON_110", status 400.
class FileIntegrityFailure : public JobExceptions {
 public:
  /// Makes one with that message.
  explicit FileIntegrityFailure(std::string msg = "File integrity check failed for few files.",
                                SourceLocation where = SourceLocation::current());
};

/// Not every downloaded file was zipped: "QUILLON_113", status 400.
class AllFilesNotZipped : public JobExceptions {
 public:
  /// Makes one with that message.
  explicit AllFilesNotZipped(std::string msg = "All downloaded files were not zipped.",
                             SourceLocation where = SourceLocation::current());
};

/// A response the caller could not accept: status code of the response, error
/// code "QUILLON_100", message msg followed by
/// "url=<final URL>,method=<verb>,Status code=<status>.Response=<body>", the
/// body as body_excerpt shows it.
class StatusCodeNot200 : public ClientException {
 public:
  /// Makes one for that response.
  explicit StatusCodeNot200(const HttpResponse& resp,
                            std::string_view msg = "Status code is not 200.",
                            SourceLocation where = SourceLocation::current());
};

/// A download that must start again: "QUILLON_104", status 0 unless given;
/// base of the ZIP failures.
class DownloadRestartError : public JobExceptions {
 public:
  /// Makes one with that message and status.
  explicit DownloadRestartError(std::string msg = "Error while running job", int status_code = 0,
                                SourceLocation where = SourceLocation::current());

 protected:
  /// For derived types: the fields they set, and the place handed on.
  DownloadRestartError(Fields fields, SourceLocation where)
      : JobExceptions(std::move(fields), where) {}
};

/// The ZIP file vanished after its download: "QUILLON_111", status 400,
/// message "Zip file at <path> deleted after download".
class ZipFileDeletedAfterDownload : public DownloadRestartError {
 public:
  /// Makes one for that file.
  explicit ZipFileDeletedAfterDownload(std::string zip_file_path,
                                       SourceLocation where = SourceLocation::current());
  /// The ZIP file's path.
  const std::string& zip_file_path() const noexcept { return zip_file_path_; }

 private:
  std::string zip_file_path_;
};

/// The ZIP file's hash does not match: "QUILLON_112", status 400.
class ZipIntegrityCheckFailed : public DownloadRestartError {
 public:
  /// Makes one with the hash the file should have.
  explicit ZipIntegrityCheckFailed(std::string zip_hash,
                                   SourceLocation where = SourceLocation::current());
  /// The hash the file should have.
  const std::string& zip_hash() const noexcept { return zip_hash_; }

 private:
  std::string zip_hash_;
};

}  // namespace quillon
