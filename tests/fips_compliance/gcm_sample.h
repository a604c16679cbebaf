// A fixed AES-128-GCM seal with a 16-byte IV, computed the same way in a
// process in FIPS mode and in one that is not, so the two can be compared.
#pragma once

#include <string>

namespace quillon::testing {

// Hex of ciphertext and 16-byte tag, after checking that the result opens
// again; throws std::runtime_error when either step fails.
std::string gcm_sample_seal();

}  // namespace quillon::testing
