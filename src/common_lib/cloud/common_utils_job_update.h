/// @file
/// The job update sent to the cloud through the request layer.
#pragma once

#include <nlohmann/json.hpp>

namespace quillon {

namespace logging {
class Logger;
}

/// Sends the job update with RequestLib's post_job_update and gives the
/// answer's body read as JSON. The request layer's failures pass through; a
/// final status other than 200 (204 included) throws StatusCodeNot200.
nlohmann::ordered_json update_job(const nlohmann::ordered_json& req_body, logging::Logger& log);

}  // namespace quillon
