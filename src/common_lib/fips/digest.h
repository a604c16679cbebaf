// The library's digest entry points. Every unit that needs a digest takes it
// from here, so that the FIPS switch can withdraw the non-approved ones for
// the whole process: after refuse_non_approved, MD5 and digests requested by
// algorithm name fail with FipsNotSupportedException, while the SHA family's
// own entry points keep working.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::digest {

using Digest = std::vector<std::uint8_t>;

Digest md5(std::string_view data);
Digest sha1(std::string_view data);
Digest sha224(std::string_view data);
Digest sha256(std::string_view data);
Digest sha384(std::string_view data);
Digest sha512(std::string_view data);
// A digest by OpenSSL algorithm name ("SHA256", "sha-512", "md5"...);
// std::invalid_argument for a name OpenSSL does not know.
Digest by_name(std::string_view name, std::string_view data);

// Lower-case hexadecimal text of a digest.
std::string hex(const Digest& digest);
std::string sha256_hex(std::string_view data);

// Withdraws MD5 and digests by name for the rest of the process.
void refuse_non_approved();

}  // namespace quillon::digest
