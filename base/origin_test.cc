// Origins of addresses, which redirects the token follows, and addresses as
// messages show them.
#include "base/origin.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(RedactURL, MasksThePasswordOnly) {
  struct Case {
    std::string In;
    std::string Want;
  };
  const Case cases[] = {
      {"http://user:secret@forge/api", "http://user:***@forge/api"},
      {"https://user:secret@forge:8443", "https://user:***@forge:8443"},
      {"http://user:@forge", "http://user:***@forge"},
      {"http://user:se:cr@et@forge/x", "http://user:***@forge/x"},
      {"http://user@forge/x", "http://user@forge/x"},
      {"http://forge/a:b@c?d=e:f@g#h:i@j", "http://forge/a:b@c?d=e:f@g#h:i@j"},
      {"http://forge?u=a:b@c", "http://forge?u=a:b@c"},
      {"http://forge", "http://forge"},
      {"not a url", "not a url"},
      {"/a:b@c", "/a:b@c"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(RedactURL(c.In), c.Want);
  }
}

TEST(ParseOrigin, FillsInTheSchemesDefaultPort) {
  struct Case {
    std::string URL;
    std::string Scheme;
    std::string Host;
    long Port;
  };
  const Case cases[] = {
      {"http://forge/api", "http", "forge", 80},
      {"HTTPS://Forge.Example/api", "https", "forge.example", 443},
      {"http://forge:3000", "http", "forge", 3000},
      {"https://user:pw@127.0.0.1:8443/x?y=1", "https", "127.0.0.1", 8443},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.URL);
    auto [o, err] = ParseOrigin(c.URL);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(o.Scheme, c.Scheme);
    EXPECT_EQ(o.Host, c.Host);
    EXPECT_EQ(o.Port, c.Port);
  }
  EXPECT_EQ(ParseOrigin("ftp://forge/x").Err.Message(),
            R"(Get "ftp://forge/x": unsupported protocol scheme "ftp")");
  EXPECT_EQ(ParseOrigin("ftp://u:secret@forge/x").Err.Message(),
            R"(Get "ftp://u:***@forge/x": unsupported protocol scheme "ftp")");
}

TEST(AuthorizationMayFollow, SameHostOrSubdomainSameSchemeAndPortOrTheUpgradeTo443) {
  struct Case {
    std::string First;
    std::string Next;
    bool Want;
  };
  const Case cases[] = {
      {"http://forge", "http://forge/b", true},
      {"http://forge", "http://FORGE:80/b", true},
      {"https://forge:443", "https://forge/b", true},
      {"https://forge:8443", "https://forge:8443/b", true},
      {"https://forge", "https://api.forge/b", true},
      {"https://api.forge", "https://forge/b", false},
      {"https://forge", "https://forge.evil/b", false},
      {"https://forge", "https://notforge/b", false},
      // The reverse proxy's redirect to its encrypted self.
      {"http://forge", "https://forge/b", true},
      {"http://forge:80", "https://forge:443/b", true},
      {"http://forge", "https://api.forge/b", true},
      {"http://forge:3000", "https://forge/b", false},
      {"http://forge", "https://forge:8443/b", false},
      // Down to plain text, or to another port.
      {"https://forge", "http://forge/b", false},
      {"https://forge", "http://forge:443/b", false},
      {"https://forge:8443", "http://forge:8443/b", false},
      {"http://forge:3000", "http://forge:3001/b", false},
      {"https://forge", "https://forge:8443/b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.First + " -> " + c.Next);
    auto [first, firstErr] = ParseOrigin(c.First);
    auto [next, nextErr] = ParseOrigin(c.Next);
    ASSERT_FALSE(firstErr || nextErr);
    EXPECT_EQ(AuthorizationMayFollow(first, next), c.Want);
  }
}

}  // namespace
}  // namespace base
