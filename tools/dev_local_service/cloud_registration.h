// What the local service does with a registration before it answers: it
// reads the registration token, reaches the cloud through the request layer
// (discovery, an access token, a ping) with the form's proxy, and reports
// success only when the ping succeeded.
#pragma once

#include <string>

namespace quillon::dev {

// The opened fields of a registration form.
struct RegistrationForm {
  std::string client_token;
  bool is_proxy_enabled = false;
  std::string proxy_ip;
  std::string proxy_port;
  std::string proxy_username;
  std::string proxy_password;
};

struct RegistrationOutcome {
  bool registered = false;
  int status = 200;              // of the local service's answer
  std::string msg;               // for the operator; never holds a secret
  std::string error_code;        // empty on success
  std::string client_secret_id;  // the token's client id, on success
};

// Runs the cloud's side of a registration through the process's RequestLib.
// Never throws: every failure becomes an outcome with its error code.
RegistrationOutcome register_with_cloud(const RegistrationForm& form);

}  // namespace quillon::dev
