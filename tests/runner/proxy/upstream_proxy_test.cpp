#include "runner/proxy/upstream_proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "testing/result_matchers.h"

namespace tav::runner::proxy {
namespace {

using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Not;

EnvironmentLookup environment(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(std::string(name));
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

const std::vector<std::string> kLoopback = {"localhost", "127.0.0.0/8", "::1"};

TEST(UpstreamProxyFromEnv, WithoutAnySettingEverythingGoesDirect) {
  auto upstream = upstream_proxy_from_env(std::nullopt, std::nullopt, environment({}));
  ASSERT_TRUE(upstream.has_value());
  EXPECT_EQ(upstream.value(), (UpstreamProxy{.bypass = kLoopback}));
  EXPECT_EQ(proxy_for_host(upstream.value(), "example.com", true), std::nullopt);
}

TEST(UpstreamProxyFromEnv, ABlankCapitalVariableHidesTheLowerCaseOne) {
  // Someone who blanked HTTPS_PROXY meant "no proxy", whatever an older https_proxy says.
  const auto env = environment({{"HTTPS_PROXY", "  "},
                                {"https_proxy", "http://lower:8443"},
                                {"http_proxy", "http://plain:3128"},
                                {"NO_PROXY", "\t"},
                                {"no_proxy", "ignored.example"}});
  auto upstream = upstream_proxy_from_env(std::nullopt, std::nullopt, env);
  ASSERT_TRUE(upstream.has_value()) << upstream.error().text();
  EXPECT_EQ(upstream.value().tunnel, std::nullopt);
  EXPECT_EQ(upstream.value().plain, (ProxyEndpoint{.host = "plain", .port = 3128}));
  EXPECT_EQ(upstream.value().bypass, kLoopback);
  // A capital value that is not UTF-8 counts as unset.
  auto latin1 =
      upstream_proxy_from_env(std::nullopt, std::nullopt,
                              environment({{"HTTPS_PROXY", "http://\xe9"}, {"https_proxy", "http://lower"}}));
  ASSERT_TRUE(latin1.has_value()) << latin1.error().text();
  EXPECT_EQ(latin1.value().tunnel, (ProxyEndpoint{.host = "lower", .port = 80}));
}

TEST(UpstreamProxyFromEnv, CapitalsWinAndNoProxyIsSplitAtCommas) {
  const auto env = environment(
      {{"HTTP_PROXY", "http://upper:3128"}, {"http_proxy", "http://unused:1"}, {"no_proxy", "a,, b ,"}});
  auto upstream = upstream_proxy_from_env(" ", std::nullopt, env);
  ASSERT_TRUE(upstream.has_value()) << upstream.error().text();
  EXPECT_EQ(upstream.value().plain, (ProxyEndpoint{.host = "upper", .port = 3128}));
  EXPECT_THAT(upstream.value().bypass, ElementsAre("a", "b", "localhost", "127.0.0.0/8", "::1"));
  EXPECT_THAT(upstream_proxy_from_env("p:3128", std::nullopt, env),
              FailsWith(R"(proxy "p:3128": only http:// proxies are supported)"));
}

TEST(UpstreamProxyFromEnv, AConfiguredProxyServesBothKindsAndIgnoresNoProxy) {
  const auto env = environment({{"HTTPS_PROXY", "http://ignored:1"}, {"NO_PROXY", "ignored.example"}});
  auto upstream = upstream_proxy_from_env(" http://corp:8080 ", std::nullopt, env);
  ASSERT_TRUE(upstream.has_value()) << upstream.error().text();
  const ProxyEndpoint corp{.host = "corp", .port = 8080};
  EXPECT_EQ(upstream.value(), (UpstreamProxy{.tunnel = corp, .plain = corp, .bypass = kLoopback}));
  auto listed = upstream_proxy_from_env("http://corp:8080", std::vector<std::string>{"", "a.example"}, env);
  ASSERT_TRUE(listed.has_value());
  EXPECT_THAT(listed.value().bypass, ElementsAre("a.example", "localhost", "127.0.0.0/8", "::1"));
  // Neither variable stands in for the other.
  auto https_only =
      upstream_proxy_from_env(std::nullopt, std::nullopt, environment({{"HTTPS_PROXY", "http://t"}}));
  ASSERT_TRUE(https_only.has_value());
  EXPECT_EQ(https_only.value().plain, std::nullopt);
}

TEST(ParseProxyUrl, ReadsHostPortAndCredentials) {
  EXPECT_THAT(parse_proxy_url("http://proxy.example"),
              HasValue(Eq(ProxyEndpoint{.host = "proxy.example", .port = 80})));
  EXPECT_THAT(parse_proxy_url("http://[fd00::1]:3128/#x"),
              HasValue(Eq(ProxyEndpoint{.host = "fd00::1", .port = 3128})));
  // Percent-encoded credentials are decoded before they are encoded for the header.
  EXPECT_THAT(parse_proxy_url("http://us%65r:p%40ss@p:1"),
              HasValue(Eq(ProxyEndpoint{.host = "p", .port = 1, .authorization = "Basic dXNlcjpwQHNz"})));
  EXPECT_THAT(parse_proxy_url("http://user@p"),
              HasValue(Eq(ProxyEndpoint{.host = "p", .port = 80, .authorization = "Basic dXNlcjo="})));
  EXPECT_THAT(parse_proxy_url("http://:secret@p"), HasValue(Eq(ProxyEndpoint{.host = "p", .port = 80})));
}

// Proxy clients read the user information as form fields: "+" is a space there, not a plus.
TEST(ParseProxyUrl, CredentialsAreFormDecoded) {
  EXPECT_THAT(
      parse_proxy_url("http://corp+user:pa+ss@p:1"),
      HasValue(Eq(ProxyEndpoint{.host = "p", .port = 1, .authorization = "Basic Y29ycCB1c2VyOnBhIHNz"})));
  const std::pair<const char*, const char*> cases[] = {
      {"a+b", "a b"}, {"a%2Bb", "a+b"}, {"a%40b", "a@b"},
      {"a&b", "a"},   {"%zz", "%zz"},   {"%ff", "\xef\xbf\xbd"},
  };
  for (const auto& [component, decoded] : cases) {
    SCOPED_TRACE(component);
    EXPECT_EQ(form_decode_component(component), decoded);
  }
  EXPECT_EQ(proxy_basic_credentials("u", ""), "Basic dTo=");
}

TEST(ParseProxyUrl, RefusalsShowTheTextQuotedWithoutItsUserInformation) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://p:443", R"(proxy "https://p:443": only http:// proxies are supported)"},
      {" http://p:3128/proxy.pac",
       R"(proxy " http://p:3128/proxy.pac": give http://[user:password@]host:port, without a path (PAC files are not supported))"},
      {"http://p:3128/?a=1",
       R"(proxy "http://p:3128/?a=1": give http://[user:password@]host:port, without a path (PAC files are not supported))"},
      {"http://alice:hunter2@p:99999", R"(proxy "http://***@p:99999": invalid port number)"},
      {"alice:hunter2@p:3128", R"(proxy "***@p:3128": only http:// proxies are supported)"},
      {"socks5://alice:hunter2@p", R"(proxy "socks5://***@p": only http:// proxies are supported)"},
      {"not a url", R"(proxy "not a url": relative URL without a base)"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    const auto parsed = parse_proxy_url(text);
    EXPECT_THAT(parsed, FailsWith(message));
    EXPECT_THAT(parsed, Not(FailsWith(HasSubstr("alice"))));
    EXPECT_THAT(parsed, Not(FailsWith(HasSubstr("hunter2"))));
  }
  EXPECT_THAT(
      upstream_proxy_from_env(std::nullopt, std::nullopt, environment({{"HTTP_PROXY", "ftp://bob:pw@x"}})),
      FailsWith(R"(proxy "ftp://***@x": only http:// proxies are supported)"));
}

TEST(ProxyForHost, BypassEntriesMatchNamesNetworksAndLiterals) {
  const ProxyEndpoint corp{.host = "corp", .port = 8080};
  struct Case {
    const char* entry;
    const char* host;
    bool direct;
  };
  const Case cases[] = {
      {"example.com", "example.com", true},
      {"example.com", "EXAMPLE.com.", true},
      {"example.com", "www.example.com", true},
      {"example.com", "badexample.com", false},
      {".example.com", "example.com", true},
      {"*.example.com", "a.b.example.com", true},
      {"*.example.com", "example.com", true},
      {" Example.COM. ", "example.com", true},
      {"10.0.0.0/8", "10.1.2.3", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"10.0.0.0/8", "ten.example", false},
      {"10.0.0.0/+8", "10.9.9.9", true},
      {"10.0.0.0/33", "10.1.2.3", false},
      {"0.0.0.0/0", "192.0.2.1", true},
      {"0.0.0.0/0", "::1", false},
      {"fd00::/8", "fd12::1", true},
      {"fd00::/8", "fe80::1", false},
      {"[::1]", "::1", true},
      {"192.0.2.1", "192.0.2.1", true},
      {"192.0.2.1", "192.0.2.10", false},
      {"*", "anything.example", true},
      {"   ", "example.com", false},
      {"10.0.0.0/x", "10.1.2.3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " / " + c.host);
    const UpstreamProxy upstream{.tunnel = corp, .plain = corp, .bypass = {c.entry}};
    EXPECT_EQ(proxy_for_host(upstream, c.host, true) == std::nullopt, c.direct);
    EXPECT_EQ(proxy_for_host(upstream, c.host, false) == std::nullopt, c.direct);
  }
}

TEST(ProxyForHost, LoopbackNeverGoesUpstream) {
  auto upstream = upstream_proxy_from_env("http://corp:8080", std::nullopt, environment({}));
  ASSERT_TRUE(upstream.has_value());
  for (const char* host : {"localhost", "api.localhost", "127.0.0.1", "127.200.0.9", "::1"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(proxy_for_host(upstream.value(), host, true), std::nullopt);
  }
  EXPECT_EQ(proxy_for_host(upstream.value(), "example.com", true),
            (ProxyEndpoint{.host = "corp", .port = 8080}));
}

TEST(RedactProxyText, HidesUserAndPassword) {
  EXPECT_EQ(redact_proxy_text("http://user:pw@host:1"), "http://***@host:1");
  EXPECT_EQ(redact_proxy_text("http://a:b@c@host"), "http://***@host");
  EXPECT_EQ(redact_proxy_text("http://host:1"), "http://host:1");
  EXPECT_EQ(redact_proxy_text("user:pw@host"), "***@host");
}

}  // namespace
}  // namespace tav::runner::proxy
