// The digest entry points in a process that has not switched (the refusals
// after the switch are covered by fips_switch_test, in child processes).
#include "common_lib/fips/digest.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillon {
namespace {

TEST(Digest, EntryPointsGiveTheStandardValues) {
  struct Case {
    const char* name;
    // One signature for all the functions lets a single table drive them; the literal "abc"
    // converts to the view.
    std::function<digest::Digest(std::string_view)> fn;
    const char* abc;
  };
  const std::vector<Case> cases = {
      {"md5", digest::md5, "900150983cd24fb0d6963f7d28e17f72"},
      {"sha1", digest::sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"sha224", digest::sha224, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {"sha256", digest::sha256,
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha384", digest::sha384,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
       "34c825a7"},
      {"sha512", digest::sha512,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
       "a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(digest::hex(c.fn("abc")), c.abc);
    // The lookup by name is compared with the direct call on raw digest bytes, so both routes are
    // tied to the standard value checked just above.
    EXPECT_EQ(digest::by_name(c.name, "abc"), c.fn("abc"));
  }
  // Empty input is valid and has a digest of its own; it must not be refused or give an empty
  // string.
  EXPECT_EQ(digest::sha256_hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The spellings with "SHA2-" and with a hyphen must reach the same digest as the plain function.
// An unknown name must throw, so a caller never receives an empty digest for a misspelt one.
TEST(Digest, ByNameTakesOpenSslSpellingsAndRefusesUnknownNames) {
  EXPECT_EQ(digest::by_name("SHA2-256", "abc"), digest::sha256("abc"));
  EXPECT_EQ(digest::by_name("SHA-512", "abc"), digest::sha512("abc"));
  EXPECT_THROW(digest::by_name("no-such-digest", "abc"), std::invalid_argument);
}

}  // namespace
}  // namespace quillon
