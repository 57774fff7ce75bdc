/*
 * Checks how the proxy settings are derived from a configured URL, an optional bypass list and
 * environment variables. A lookup backed by a map takes the place of the real environment, so a
 * test sees only the variables it lists. The tests pin which source wins, how bypass lists are
 * tidied, and the exact refusal texts.
 */
#include "agent/config/upstream_proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "testing/result_matchers.h"

namespace tav::agent {
namespace {

using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;
using ::testing::ElementsAre;
using ::testing::Eq;

EnvironmentLookup environment(std::map<std::string, std::string> variables) {
  // The map is moved into the closure, so the lookup stays valid after this function returns. An
  // unlisted name gives an empty optional, which is distinct from a variable set to blanks.
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(std::string(name));
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

// These entries are expected at the end of each bypass list, even when no proxy is set.
const std::vector<std::string> kLoopback = {"localhost", "127.0.0.0/8", "::1"};

TEST(UpstreamProxy, AConfiguredProxyServesBothKindsOfTraffic) {
  // Either value would show in the result if it were used: a configured proxy also shuts out
  // `NO_PROXY`.
  const auto env = environment({{"HTTPS_PROXY", "http://ignored:1"}, {"NO_PROXY", "ignored"}});
  // The URL names no port, so the http default of 80 is expected.
  const ProxyEndpoint endpoint{.host = "proxy.example", .port = 80};
  EXPECT_THAT(upstream_proxy_from_env("http://proxy.example", std::nullopt, env),
              HasValue(Eq(UpstreamProxy{.tunnel = endpoint, .plain = endpoint, .bypass = kLoopback})));
  EXPECT_THAT(upstream_proxy_from_env("http://proxy.example/", std::vector<std::string>{"", "a"}, env),
              HasValue(Eq(UpstreamProxy{
                  .tunnel = endpoint, .plain = endpoint, .bypass = {"a", "localhost", "127.0.0.0/8", "::1"}})));
}

TEST(UpstreamProxy, FallsBackToTheEnvironmentInCapitalsThenLowerCase) {
  const auto env = environment({{"HTTPS_PROXY", "  "},
                                {"https_proxy", "http://lower:8443"},
                                {"HTTP_PROXY", "http://upper:3128"},
                                {"http_proxy", "http://unused:1"},
                                {"no_proxy", "a,, b ,"}});
  // A blank configured URL counts as unset, so the environment decides.
  auto upstream = upstream_proxy_from_env(" ", std::nullopt, env);
  ASSERT_TRUE(upstream.has_value()) << upstream.error().text();
  // A blank capital variable means "no proxy": it hides its lower-case twin.
  EXPECT_EQ(upstream.value().tunnel, std::nullopt);
  EXPECT_EQ(upstream.value().plain, (ProxyEndpoint{.host = "upper", .port = 3128}));
  // `a,, b ,` splits into `a`, an empty part, ` b ` and another empty part; trimming and dropping
  // the empty ones leaves `a` and `b`.
  EXPECT_THAT(upstream.value().bypass, ElementsAre("a", "b", "localhost", "127.0.0.0/8", "::1"));
  EXPECT_THAT(upstream_proxy_from_env(std::nullopt, std::nullopt, environment({})),
              HasValue(Eq(UpstreamProxy{.bypass = kLoopback})));
}

TEST(UpstreamProxy, RefusesWhatIsNoHttpProxyWithoutShowingItsPassword) {
  // `p:3128` parses as a URL with the scheme `p`, hence the complaint about the scheme; `not a
  // url` has none. 99999 exceeds the highest port, 65535, and that message masks user and password
  // together.
  const std::pair<const char*, const char*> cases[] = {
      {"https://p:443", "proxy \"https://p:443\": only http:// proxies are supported"},
      {"http://p:3128/proxy.pac",
       "proxy \"http://p:3128/proxy.pac\": give http://[user:password@]host:port, without a path "
       "(PAC files are not supported)"},
      {"http://u:hunter2@p:99999", "proxy \"http://***@p:99999\": invalid port number"},
      {"p:3128", "proxy \"p:3128\": only http:// proxies are supported"},
      {"not a url", "proxy \"not a url\": relative URL without a base"},
  };
  for (const auto& [value, message] : cases) {
    SCOPED_TRACE(value);
    EXPECT_THAT(upstream_proxy_from_env(value, std::nullopt, environment({})), FailsWith(message));
  }
  EXPECT_THAT(upstream_proxy_from_env(std::nullopt, std::nullopt, environment({{"HTTP_PROXY", "ftp://x"}})),
              FailsWith("proxy \"ftp://x\": only http:// proxies are supported"));
}

}  // namespace
}  // namespace tav::agent
