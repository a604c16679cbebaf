/// @file
/// The shared utilities, gathered: proxy URLs, the protection of secrets,
/// small operations of cloud access, the registration token, host and job
/// utilities. Each concern has a header of its own, which code of the library
/// includes directly, so that what a unit depends on shows in its includes.
#pragma once

#include "common_lib/cloud/common_utils_cloud.h"
#include "common_lib/cloud/common_utils_job_update.h"
#include "common_lib/net/common_utils_proxy.h"
#include "common_lib/protect/common_utils_protect.h"
#include "common_lib/text/body_excerpt.h"
#include "common_lib/utils/common_utils_host.h"
#include "common_lib/utils/common_utils_job.h"
#include "common_lib/utils/common_utils_token.h"
