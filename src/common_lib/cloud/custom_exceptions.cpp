/*
 * Builds the client's exceptions: each constructor picks an error code, a status and a message,
 * and hands them down to the ClientException constructor that takes Fields. That one fills
 * whatever was left unset and composes the what() text once. The place of the throw is passed
 * along unchanged through each level, so it stays the thrower's and not a line in here.
 */
#include "common_lib/cloud/custom_exceptions.h"

#include <stdexcept>

#include "common_lib/text/body_excerpt.h"

namespace quillon {

// Also runs during static initialization, for the ErrorCodes members; the prefix and separator are
// constexpr, so they are ready by then. 300 gives "QUILLON_300", 0 gives "QUILLON_0".
std::string format_error_code(std::int64_t code) {
  if (code < 0) throw std::invalid_argument("Error codes cannot be negative");
  return std::string(ERROR_INITIAL) + std::string(ERROR_CONCAT_STRING) + std::to_string(code);
}

ClientException::ClientException(std::string message, int status_code, SourceLocation where)
    : ClientException(Fields{std::nullopt, status_code, std::move(message)}, where) {}

// An unset field takes the default, but a set one is kept even when it is zero or empty: the
// status 0 that JobExceptions passes stays 0 and does not become 400.
ClientException::ClientException(Fields fields, SourceLocation where)
    : logging::RaisedAt(where),
      error_code_(fields.error_code.value_or(ErrorCodes::ER_CLIENT_ERROR)),
      status_code_(fields.status_code.value_or(400)),
      message_(fields.message.value_or("")) {
  // Reads the members, since the fields are only their source. Keeping the text as a member lets
  // what() return a pointer that lives as long as the exception. Status 401 with message "No"
  // gives "401 Error.\nNo.\nError_code=QUILLON_109" for code QUILLON_109.
  text_ = std::to_string(status_code_) + " Error.\n" + message_ + ".\nError_code=" + error_code_;
}

UnAuthorizedAccessError::UnAuthorizedAccessError(SourceLocation where)
    : ClientException(Fields{ErrorCodes::ER_UNAUTORIZED_ACCESS, 401,
                             "Client not authorized to access this content"},
                      where) {}

// The appended part comes first in the parameters but last in the text, with no separator: "Bad
// id" alone gives "Invalid request.Bad id".
InvalidRequest::InvalidRequest(std::string_view msg_append, std::string_view message,
                               SourceLocation where)
    : ClientException(Fields{ErrorCodes::ER_INVALID_REQUEST, 400,
                             std::string(message) + std::string(msg_append)},
                      where) {}

InternalError::InternalError(std::string message, int status_code, SourceLocation where)
    : ClientException(Fields{ErrorCodes::ER_INTERNAL_ERROR, status_code, std::move(message)},
                      where) {}

// The caller may change the status, but the code stays QUILLON_500, so the two can differ.
InternalErrorServer::InternalErrorServer(std::string message, int status_code, SourceLocation where)
    : ClientException(Fields{ErrorCodes::ER_INTERNAL_ERROR_SERVER, status_code, std::move(message)},
                      where) {}

ClientCredentialsInvalid::ClientCredentialsInvalid(std::string message, SourceLocation where)
    : ClientException(Fields{ErrorCodes::ER_ID_PASS_INCORRECT, 401, std::move(message)}, where) {}

ClientPingError::ClientPingError(std::string message, SourceLocation where)
    : ClientException(Fields{ErrorCodes::ER_CLIENT_ALREADY_EXIST, 400, std::move(message)}, where) {
}

RequestProxyException::RequestProxyException(std::string message, SourceLocation where)
    : ClientException(Fields{ErrorCodes::ER_PROXY_ERROR, 400, std::move(message)}, where) {}

RequestConnectionErrorToNimbrelServer::RequestConnectionErrorToNimbrelServer(std::string message,
                                                                             SourceLocation where)
    : ClientException(Fields{ErrorCodes::ER_CANNOT_CONNECT_TO_NIMBREL, 400, std::move(message)},
                      where) {}

InsecureCloudUrl::InsecureCloudUrl(std::string message, SourceLocation where)
    : ClientException(Fields{ErrorCodes::ER_INSECURE_CLOUD_URL, 400, std::move(message)}, where) {}

JobExceptions::JobExceptions(std::string msg, int status_code, SourceLocation where)
    : ClientException(Fields{ErrorCodes::ER_JOB_ERROR, status_code, std::move(msg)}, where) {}

// The base is initialized before path_, so the message copies the path before it is moved into the
// member. The unset status gives 400, not the 0 of the public JobExceptions constructor.
IncorrectPathException::IncorrectPathException(std::string path, SourceLocation where)
    : JobExceptions(
          Fields{ErrorCodes::ER_PATH_INCORRECT, std::nullopt, "Path=" + path + " is incorrect"},
          where),
      path_(std::move(path)) {}

namespace {
// An empty resource counts as none, so the message never ends in a bare " for resource=".
std::string permission_message(std::string msg, const std::optional<std::string>& resource) {
  if (resource && !resource->empty()) msg += " for resource=" + *resource;
  return msg;
}
}  // namespace

PermissionException::PermissionException(std::string msg, std::optional<std::string> resource,
                                         SourceLocation where)
    : JobExceptions(Fields{ErrorCodes::ER_PERMISSION_ERROR, std::nullopt,
                           permission_message(std::move(msg), resource)},
                    where) {}

NotEnoughMemory::NotEnoughMemory(std::string msg, SourceLocation where)
    : JobExceptions(Fields{ErrorCodes::ER_INSUFFICIENT_MEMORY, std::nullopt, std::move(msg)},
                    where) {}

MultipleJobError::MultipleJobError(std::string msg, SourceLocation where)
    : JobExceptions(Fields{ErrorCodes::ER_MULTIPLE_JOB_ERROR, std::nullopt, std::move(msg)},
                    where) {}

FileIntegrityFailure::FileIntegrityFailure(std::string msg, SourceLocation where)
    : JobExceptions(Fields{ErrorCodes::ER_FILE_INTEGRITY, std::nullopt, std::move(msg)}, where) {}

AllFilesNotZipped::AllFilesNotZipped(std::string msg, SourceLocation where)
    : JobExceptions(Fields{ErrorCodes::ER_NOT_ALL_FILES_ZIPPED, std::nullopt, std::move(msg)},
                    where) {}

// The error code is left unset and falls back to QUILLON_100, while the status is the response's
// own: a 204 is reported as 204, both in status_code() and in the message. The body goes through
// body_excerpt before it joins the text.
StatusCodeNot200::StatusCodeNot200(const HttpResponse& resp, std::string_view msg,
                                   SourceLocation where)
    : ClientException(Fields{std::nullopt, static_cast<int>(resp.status_code),
                             std::string(msg) + "url=" + resp.url + ",method=" + resp.method +
                                 ",Status code=" + std::to_string(resp.status_code) +
                                 ".Response=" + body_excerpt(resp.text)},
                      where) {}

// Shares its code and default status with JobExceptions, so only the type tells a handler that the
// download must restart.
DownloadRestartError::DownloadRestartError(std::string msg, int status_code, SourceLocation where)
    : JobExceptions(Fields{ErrorCodes::ER_JOB_ERROR, status_code, std::move(msg)}, where) {}

// The message needs the path before the member takes it over; base-first initialization guarantees
// that order.
ZipFileDeletedAfterDownload::ZipFileDeletedAfterDownload(std::string zip_file_path,
                                                         SourceLocation where)
    : DownloadRestartError(Fields{ErrorCodes::ER_ZIP_FILE_DELETED, std::nullopt,
                                  "Zip file at " + zip_file_path + " deleted after download"},
                           where),
      zip_file_path_(std::move(zip_file_path)) {}

// The hash is kept apart from the message so that a handler can read it without parsing text.
ZipIntegrityCheckFailed::ZipIntegrityCheckFailed(std::string zip_hash, SourceLocation where)
    : DownloadRestartError(
          Fields{ErrorCodes::ER_ZIP_FILE_INTEGRITY_FAILED, std::nullopt,
                 "Zip file has been tampered with.Hash value should be " + zip_hash + "."},
          where),
      zip_hash_(std::move(zip_hash)) {}

}  // namespace quillon
