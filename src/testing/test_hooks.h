// The test hooks of the library (target Quillon::testing), for tests only:
// no program links them. Each changes the whole process; call them while no
// other thread uses the part they change.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "common_lib/cloud/auth_lib.h"

namespace quillon::testing {

// --- the request layer (RequestLib)

// Sends every request of the layer through transport (null: the real one).
void set_request_transport(std::shared_ptr<HttpTransport> transport);
// Takes the layer's pauses between attempts with sleeper (empty: real pauses).
void set_request_sleeper(Sleeper sleeper);
// Forgets init, credentials, proxy, manager, transport and sleeper, and
// makes the layer the token cache's service again.
void reset_request_lib();

// --- the token cache (AuthTokenLib)

// Reads the time from clock (empty: the system clock).
void set_token_clock(AuthTokenLib::Clock clock);
// Empties the cache and restores the system clock; its token service stays.
void reset_token_cache();

// --- the configuration

// Forgets the paths of this process, so that the next app_paths() computes
// them again from the host as it is then (a test with its own working
// folder).
void reset_app_paths();
// Replaces the pause after each read of a configuration file (null: the
// usual 0.02 s), to count or skip the pauses.
using ConfigReadPause = void (*)();
void set_config_read_pause(ConfigReadPause pause);

}  // namespace quillon::testing
