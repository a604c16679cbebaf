// Constants that several parts of the library share: the name of a main
// process, the local service's routes, and the discovery request's customer
// fields.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillon {

// The name a process has unless it was given another (worker processes are).
inline constexpr std::string_view MAIN_PROCESS_NAME = "MainProcess";

// --- local service routes ----------------------------------------------------

namespace route_map {
inline constexpr std::string_view HOME = "/";
inline constexpr std::string_view CLIENT = "/client";
inline constexpr std::string_view INFO = "/info";
inline constexpr std::string_view JOB = "/job";
inline constexpr std::string_view WORKER = "/job/worker";
inline constexpr std::string_view CONFIG = "/config";
}  // namespace route_map

// --- cloud service discovery ---------------------------------------------------

inline constexpr std::int64_t GLOBAL_CUSTOMER_ID_CONSUMER_TYPE = 4097;
inline constexpr std::string_view DEFAULT_GLOBAL_CUSTOMER_ID = "0000";

}  // namespace quillon
