// DPAPI's contract as the client relies on it, written once: the DPAPI
// stand-in (protect_win32_standin_test) and the system's DPAPI
// (windows_platform_test) are both held to these cases. Each test adds only
// what is its own (the stand-in's machine secret file; the real blob layout).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common_lib/base/qx_client_params.h"
#include "common_lib/protect/win_dpapi.h"

namespace quillon::testing {

// A text whose presence in a blob or a message would show the secret.
inline const std::string DPAPI_MARKER = "PLAINTEXT-MARKER-7731";

struct DpapiRoundTrip {
  std::string entropy;
  std::string plaintext;
  std::string_view level;
};

// Every text opens again with its entropy, at both scopes. The empty text
// must reach DPAPI with a valid pointer; 64 KiB of zero bytes shows that no
// byte is taken for an end of text.
inline std::vector<DpapiRoundTrip> dpapi_round_trips() {
  const std::vector<std::string> plaintexts = {"", DPAPI_MARKER, "\xC3\xA9t\xC3\xA9",
                                               std::string(1 << 16, '\0')};
  std::vector<DpapiRoundTrip> cases;
  for (const std::string& entropy : {std::string(), std::string(ENTROPY), std::string("e")}) {
    for (const std::string& plaintext : plaintexts) {
      for (const std::string_view level : {win_dpapi::MACHINE_LEVEL, std::string_view("USER")}) {
        cases.push_back({entropy, plaintext, level});
      }
    }
  }
  return cases;
}

struct DpapiWrongEntropy {
  std::string name;
  std::string at_protection;
  std::string at_unprotection;
};

// A blob opened with any entropy but its own fails with error 13.
inline std::vector<DpapiWrongEntropy> dpapi_wrong_entropies() {
  const std::string entropy(ENTROPY);
  std::vector<DpapiWrongEntropy> cases;
  for (const std::string& other :
       {std::string(), entropy.substr(0, 39), entropy + "x", "Z" + entropy.substr(1)}) {
    cases.push_back({"entropy '" + other + "'", entropy, other});
  }
  cases.push_back({"none given at protection", "", entropy});
  return cases;
}

// A blob cut short anywhere fails with error 13.
inline std::vector<std::pair<std::string, std::string>> dpapi_cut_blobs(const std::string& blob) {
  std::vector<std::pair<std::string, std::string>> cases;
  for (std::size_t size = 0; size < blob.size(); ++size) {
    cases.emplace_back("cut at " + std::to_string(size), blob.substr(0, size));
  }
  return cases;
}

// A blob with one changed bit in any byte from `first` on fails with error 13.
inline std::vector<std::pair<std::string, std::string>> dpapi_damaged_blobs(const std::string& blob,
                                                                            std::size_t first = 0) {
  std::vector<std::pair<std::string, std::string>> cases;
  for (std::size_t i = first; i < blob.size(); ++i) {
    std::string damaged = blob;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
    cases.emplace_back("byte " + std::to_string(i), damaged);
  }
  return cases;
}

// Unprotection fails with error 13 of the given category and shows nothing
// of the secret.
inline void expect_invalid_data(std::string_view blob, std::string_view entropy,
                                const std::string& what, const std::error_category& category) {
  try {
    const std::string opened = win_dpapi::Win32CryptUnprotectData(blob, entropy);
    ADD_FAILURE() << what << ": opened " << opened.size() << " bytes";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), win_dpapi::DPAPI_ERROR_INVALID_DATA) << what;
    EXPECT_EQ(e.code().category(), category) << what;
    EXPECT_EQ(std::string(e.what()).find(DPAPI_MARKER), std::string::npos) << what;
  }
}

}  // namespace quillon::testing
