#include "common_lib/utils/common_utils.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillon {
namespace {

TEST(BodyExcerpt, EscapesMasksAndCuts) {
  // The secret starts two bytes before the limit, so a cut made before masking would leave "Pw"
  // visible. Masked first, the text keeps the whole "***" and loses only "zz", while the size
  // reported is that of the original body.
  const std::string long_body = std::string(BODY_EXCERPT_BYTES - 2, 'a') + "Pw-1" + "zz";
  struct Case {
    std::string body;
    std::vector<std::string> secrets;
    std::string expected;
  };
  const Case cases[] = {
      {"", {}, ""},
      {"{\"error\": \"gone\"}", {}, "{\"error\": \"gone\"}"},
      {"a\\b\n\r\t\x01\x7f\xc3\xa9", {}, "a\\\\b\\n\\r\\t\\x01\\x7f\\xc3\\xa9"},
      {"id=Pw-1&again=Pw-1", {"Pw-1"}, "id=***&again=***"},
      {"Pw-1-longer", {"Pw-1", "Pw-1-longer"}, "***"},  // the longest match
      {"x", {""}, "x"},                                 // an empty secret masks nothing
      {std::string(BODY_EXCERPT_BYTES + 1, 'c'),
       {},
       std::string(BODY_EXCERPT_BYTES, 'c') + "...(" + std::to_string(BODY_EXCERPT_BYTES + 1) +
           " bytes)"},
      {std::string(BODY_EXCERPT_BYTES, 'd'), {}, std::string(BODY_EXCERPT_BYTES, 'd')},
      // A secret that straddles the cut is masked whole, never shown in part.
      {long_body,
       {"Pw-1"},
       std::string(BODY_EXCERPT_BYTES - 2, 'a') + "***...(" + std::to_string(long_body.size()) +
           " bytes)"},
      {std::string(BODY_EXCERPT_BYTES, '\0'),
       {},
       [] {
         // The limit applies to the escaped text: each zero byte becomes four characters, so a
         // body of exactly the limit is still cut. Whole escapes are added until the limit is
         // reached, so none is split, and the suffix counts the raw bytes.
         std::string e;
         while (e.size() < BODY_EXCERPT_BYTES) e += "\\x00";
         return e + "...(" + std::to_string(BODY_EXCERPT_BYTES) + " bytes)";
       }()},
  };
  for (const auto& c : cases) {
    // Prints only the start of the body on failure, since some cases are longer than the limit.
    EXPECT_EQ(body_excerpt(c.body, c.secrets), c.expected) << c.body.substr(0, 40);
  }
}

TEST(CreateProxyUrl, FillsUserPasswordAddressPortInOrder) {
  // The arguments come as address, port, user, password, but the URL puts the credentials first.
  // Four distinct values expose any swap.
  EXPECT_EQ(create_proxy_url("10.0.0.1", "3128", "user", "pw"), "http://user:pw@10.0.0.1:3128");
}

// Missing text parts are empty strings, but a missing host or port is nullopt. Thus "h:" has a
// host and no port, and ":5" the reverse.
struct SplitCase {
  std::string url;
  std::string scheme, netloc, path, params, query, fragment;
  std::optional<std::string> host, port;
};

TEST(SplitUrl, FollowsTheGenericSyntax) {
  // In "/a/b;x;y" the first ";" of the last segment ends the path, so the params are "x;y" with
  // the second ";" kept. An IPv6 host is returned without its brackets, though netloc keeps them.
  const SplitCase cases[] = {
      {"http://u:p@h:80", "http", "u:p@h:80", "", "", "", "", "h", "80"},
      {"http://u:p@h:80/a/b;x;y?q=1#f", "http", "u:p@h:80", "/a/b", "x;y", "q=1", "f", "h", "80"},
      // params belong to the last segment only
      {"http://h:1/a;x/b", "http", "h:1", "/a;x/b", "", "", "", "h", "1"},
      // the fragment is cut first, so a "?" after "#" belongs to it
      {"http://h:1/a#b?c", "http", "h:1", "/a", "", "", "b?c", "h", "1"},
      {"http://u:p@[::1]:3128", "http", "u:p@[::1]:3128", "", "", "", "", "::1", "3128"},
      // the host comes after the last "@"
      {"http://u:p@x@h:2", "http", "u:p@x@h:2", "", "", "", "", "h", "2"},
      {"http://u:p@h:", "http", "u:p@h:", "", "", "", "", "h", std::nullopt},
      {"http://u:p@:5", "http", "u:p@:5", "", "", "", "", std::nullopt, "5"},
      {"noscheme", "", "", "noscheme", "", "", "", std::nullopt, std::nullopt},
      {"", "", "", "", "", "", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const SplitUrl got = split_url(c.url);
    EXPECT_EQ(got.scheme, c.scheme);
    EXPECT_EQ(got.netloc, c.netloc);
    EXPECT_EQ(got.path, c.path);
    EXPECT_EQ(got.params, c.params);
    EXPECT_EQ(got.query, c.query);
    EXPECT_EQ(got.fragment, c.fragment);
    EXPECT_EQ(got.host, c.host);
    EXPECT_EQ(got.port, c.port);
  }
}

struct ProxyCase {
  std::string ip, port, user, password;
  std::string reason;  // empty: passes
};

TEST(ParseAndValidateUrl, ReasonsOfComposedProxyUrls) {
  const ProxyCase cases[] = {
      {"10.0.0.1", "8080", "u", "p", ""},
      {"[::1]", "8080", "u", "p", ""},
      {"proxy.example", "0080", "u", "p", ""},
      {"10.0.0.1/x", "8080", "u", "p", "Invalid port in proxy url."},
      {"10.0.0.1:3128/x", "8080", "u", "p", "Invalid format, path detected in proxy url."},
      {"h:1?x", "8080", "u", "p", "Invalid format, query detected in proxy url."},
      {"h:1#x", "8080", "u", "p", "Invalid format, fagment detected in proxy url."},
      {" ", "8080", "u", "p", "Empty host name in proxy url."},
      {"", "8080", "u", "p", "Empty host name in proxy url."},
      // an unclosed bracket in the address leaves no port after it
      {"[::1", "8080", "u", "p", "Invalid port in proxy url."},
      // brackets in the credentials are the operator's, not an IPv6 address
      {"10.0.0.1", "8080", "u", "p[ss", ""},
      {"10.0.0.1", "8080", "]", "p", ""},
      {"10.0.0.1", "8080", "[u", "p]", ""},
      // white space as str.strip knows it: ideographic space, no-break space
      {"\xE3\x80\x80", "8080", "u", "p", "Empty host name in proxy url."},
      {"\xC2\xA0\x1f", "8080", "u", "p", "Empty host name in proxy url."},
      {"h", "8080", "u", "p", ""},
      // a password holding "/" ends the network location inside the password
      {"h", "8080", "u", "pa/ss",
       "Invalid port in proxy url.Port must be a number between 0 and 65535."},
      // a password holding "@" leaves the address in the user part
      {"h", "8080", "u", "p@other", ""},
      {"h", "99999", "u", "p",
       "Invalid port in proxy url.Port must be a number between 0 and 65535."},
  };
  for (const auto& c : cases) {
    const std::string url = create_proxy_url(c.ip, c.port, c.user, c.password);
    SCOPED_TRACE(c.ip + " " + c.port);
    if (c.reason.empty()) {
      EXPECT_NO_THROW(parse_and_validate_url(url));
      continue;
    }
    try {
      parse_and_validate_url(url);
      // Reached only if nothing was thrown. An exception of another type passes the handler below
      // and fails the test as well.
      ADD_FAILURE() << "accepted";
    } catch (const ProxyUrlError& e) {
      // Compares the whole message, so any change to the wording or spelling of a reason must be
      // made here too.
      EXPECT_EQ(std::string(e.what()), c.reason);
    }
  }
}

TEST(ParseAndValidateUrl, RefusesOtherSchemes) {
  // Apart from its scheme this URL has the shape that the table above accepts.
  EXPECT_THROW(parse_and_validate_url("https://u:p@h:1"), ProxyUrlError);
  EXPECT_THROW(parse_and_validate_url("h:1"), ProxyUrlError);
}

TEST(ParseAndValidateUrl, ReasonNeverRepeatsTheCredentials) {
  // With "s3cr3t:9/x" the slash ends the network location early, as in "us3r:s3cr3t:9", so part of
  // the password lands where host and port are read. A reason quoting either would leak it.
  const std::string secrets[] = {"s3cr3t:9/x", "s3cr3t", "99s3cr3t"};
  for (const auto& pw : secrets) {
    for (const auto& port : {std::string("12ab"), std::string("8080")}) {
      // Acceptance is no failure here: "s3cr3t" with port 8080 is a valid combination. Only the
      // text of a refusal matters, and the searched string occurs in all three passwords.
      try {
        parse_and_validate_url(create_proxy_url("h", port, "us3r", pw));
      } catch (const ProxyUrlError& e) {
        EXPECT_EQ(std::string(e.what()).find("s3cr3t"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("us3r"), std::string::npos) << e.what();
      }
    }
  }
}

}  // namespace
}  // namespace quillon
