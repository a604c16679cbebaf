/// A request to end the process with a status, thrown where the library (or a
/// program's front end) decides that the process cannot go on: a
/// configuration file without sections, FIPS mode out of reach. The library
/// hands the end of the process to its caller instead of ending it behind its
/// back. It is a std::exception whose text is the reason already reported (so
/// a component that only catches std::exception still ends cleanly), and
/// every failure handler of the library lets it pass: only the program's
/// entry, or the component's own main(), turns it into the exit status.
/// @file
/// @brief ExitRequest, the library's request to end the process with a status.
#pragma once

#include <exception>
#include <memory>
#include <string>

namespace quillon {

/// A request to end the process with a status (see this file's description):
/// catch it in main() (the program entry does) and return its status.
/// Copying it never throws.
class ExitRequest : public std::exception {
 public:
  /// A request to end with exit_status; reason is the text already reported.
  explicit ExitRequest(int exit_status, std::string reason = {})
      : status(exit_status), reason_(std::make_shared<const std::string>(std::move(reason))) {}

  /// The reason, or "exit request" when the thrower gave none.
  const char* what() const noexcept override {
    return reason_->empty() ? "exit request" : reason_->c_str();
  }

  /// The exit status the process should end with.
  int status;

 private:
  // Shared, so that copying the exception cannot throw.
  std::shared_ptr<const std::string> reason_;
};

}  // namespace quillon
