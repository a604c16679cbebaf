// Which certificate authorities the cloud connection trusts. Verification is
// never switched off; the platform library decides where trust comes from:
// the product trusts the system alone (the operating system's store on
// Windows, the system bundle elsewhere); development and test builds may add
// a test CA of their own, and may let plain http:// reach a cloud stand-in on
// loopback. The product always requires https://.
#pragma once

#include <optional>
#include <string>

namespace quillon {

struct CloudTrust {
  bool native_ca = false;                    // the operating system's store
  std::optional<std::string> extra_ca_file;  // a PEM file trusted as well
  bool plain_http_to_loopback = false;       // http:// to 127.0.0.0/8, ::1, localhost
};

// Supplied by the platform library the binary links.
CloudTrust cloud_trust();

}  // namespace quillon
