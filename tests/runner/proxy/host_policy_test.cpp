#include "runner/proxy/host_policy.h"

#include <gtest/gtest.h>

namespace tav::runner::proxy {
namespace {

TEST(HostPolicy, NormalisesHostsInItsOrderOfSteps) {
  const std::pair<const char*, const char*> cases[] = {
      {"  Example.COM.  ", "example.com"},
      {"example.com.:8080", "example.com."},
      {"[::1]:8080", "::1"},
      {"[::1", "::1"},
      {"::1", "::1"},
      {"localhost:8080", "localhost"},
      {"localhost:", "localhost"},
      {"host:abc", "host:abc"},
      {" ... ", ""},
      {"...", ""},
  };
  for (const auto& [host, normal] : cases) EXPECT_EQ(normalize_allowed_host(host), normal) << host;
}

TEST(HostPolicy, AdmitsUrlsByTheirSchemeAndHost) {
  const auto hosts = allowed_hosts(std::vector<std::string>{"Example.com", "example.com.", "*.Example.com",
                                                            "localhost:3000", "[::1]", "https://other.test"},
                                   "shop.example.com");
  EXPECT_EQ(hosts, (AllowedHosts{"*.example.com", "::1", "example.com", "https://other.test", "localhost",
                                 "shop.example.com"}));
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://a.example.com/x", true},
      {"https://a.b.example.com/", true},
      {"http://badexample.com/", false},
      {"http://example.com./", true},
      {"http://localhost:9999/", true},
      {"http://[::1]:8080/", true},
      {"wss://example.com/socket", true},
      {"https://other.test/", false},
      {"about:blank", true},
      {"data:text/plain,x", true},
      {"blob:https://evil.test/1", true},
      {"javascript:void(0)", true},
      {"chrome-error://chromewebdata/", true},
      {"file:///etc/passwd", false},
      {"ftp://example.com/", false},
      {"chrome://settings", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& test : cases) EXPECT_EQ(url_allowed(hosts, test.url), test.allowed) << test.url;
  EXPECT_FALSE(url_allowed(AllowedHosts{}, "http://example.com/"));
  EXPECT_TRUE(url_allowed(AllowedHosts{}, "about:blank"));
}

TEST(HostPolicy, AWildcardAdmitsOnlyHostsStrictlyBelowItsDomain) {
  const AllowedHosts hosts{"*.example.com", "exact.test"};
  EXPECT_TRUE(host_allowed(hosts, "a.example.com"));
  EXPECT_FALSE(host_allowed(hosts, "example.com"));
  EXPECT_FALSE(host_allowed(hosts, "a.exact.test"));
  EXPECT_FALSE(host_allowed(AllowedHosts{"*"}, "example.com"));
}

TEST(HostPolicy, UrlHostIsTheParsersHostOrTheTextItself) {
  EXPECT_EQ(url_host("https://user:pw@Example.COM:8443/path"), "example.com");
  EXPECT_EQ(url_host("http://[::1]:8080/"), "[::1]");
  EXPECT_EQ(url_host("bare-name"), "bare-name");
}

}  // namespace
}  // namespace tav::runner::proxy
