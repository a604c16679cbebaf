// A request to end the process with a status. It is not a failure: it does
// not derive from std::exception, and every failure handler lets it pass so
// that only the program's entry point turns it into the exit status.
#pragma once

namespace quillon {

struct ExitRequest {
  int status;
};

}  // namespace quillon
