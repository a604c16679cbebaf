// The job update sent to the cloud.
#include "common_lib/cloud/common_utils_job_update.h"

#include "common_lib/cloud/auth_lib.h"
#include "common_lib/cloud/custom_exceptions.h"
#include "common_lib/logging/logger.h"
#include "common_lib/text/pytext.h"

namespace quillon {

nlohmann::ordered_json update_job(const nlohmann::ordered_json& req_body, logging::Logger& log) {
  log.debug("Update_job started with request=%s", pytext::str(req_body));
  const HttpResponse resp = RequestLib::instance().post_job_update(req_body);
  // Only 200 carries the updated job; another success such as 204 is no
  // answer the caller can read.
  if (resp.status_code != 200) throw StatusCodeNot200(resp);
  log.debug("Update response successful.Job updated");
  return resp.json();
}

}  // namespace quillon
