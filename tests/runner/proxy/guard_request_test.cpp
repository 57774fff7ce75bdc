#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runner/proxy/host_policy.h"
#include "runner/proxy/internal/guard_request.h"

namespace tav::runner::proxy::guard {
namespace {

TEST(SplitHostPort, ReadsPortsStrictly) {
  struct Case {
    const char* authority;
    std::optional<Target> expected;
  };
  const Case cases[] = {
      {"example.com:8443", Target{"example.com", 8443}},
      {"example.com", Target{"example.com", 443}},
      {"example.com:+80", Target{"example.com", 80}},
      {"[::1]:8080", Target{"::1", 8080}},
      {"[::1]", Target{"::1", 443}},
      {"[::1]x", Target{"::1", 443}},
      {":443", Target{"", 443}},
      {"example.com:", std::nullopt},
      {"example.com:+", std::nullopt},
      {"example.com:-1", std::nullopt},
      {"example.com:65536", std::nullopt},
      {"example.com:80a", std::nullopt},
      {"[::1", std::nullopt},
      {"[::1]:", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.authority);
    EXPECT_EQ(split_host_port(c.authority, 443), c.expected);
  }
  EXPECT_EQ(format_authority("::1", 443), "[::1]:443");
  EXPECT_EQ(format_authority("example.com", 80), "example.com:80");
}

TEST(ClassifyRequest, AdmitsOnlyConnectAndAbsoluteHttpToAllowedHosts) {
  const proxy::AllowedHosts allowed =
      allowed_hosts(std::vector<std::string>{"example.test", "*.api.test"}, std::nullopt);
  const auto fixed = [&](const char* method, const char* target) {
    const auto classified = classify_request(method, target, allowed);
    const auto* answer = std::get_if<FixedAnswer>(&classified);
    return answer ? std::optional(*answer) : std::nullopt;
  };
  EXPECT_EQ(fixed("CONNECT", ""), kConnectNeedsHostPort);
  EXPECT_EQ(fixed("CONNECT", "example.test:x"), kConnectNeedsHostPort);
  EXPECT_EQ(fixed("GET", "/index.html"), kOnlyConnectAndHttp);
  EXPECT_EQ(fixed("GET", "https://example.test/"), kOnlyConnectAndHttp);
  EXPECT_EQ(fixed("GET", "http:///x"), kOnlyConnectAndHttp);
  EXPECT_EQ(fixed("GET", "http://example.test:99999/"), kBadHost);

  const auto connect = classify_request("CONNECT", "Example.Test.", allowed);
  ASSERT_TRUE(std::holds_alternative<ConnectTunnel>(connect));
  EXPECT_EQ(std::get<ConnectTunnel>(connect).target, (Target{"Example.Test.", 443}));

  const auto forward = classify_request("POST", "http://v1.api.test:8080?q=1#frag", allowed);
  ASSERT_TRUE(std::holds_alternative<ForwardRequest>(forward));
  EXPECT_EQ(std::get<ForwardRequest>(forward).target, (Target{"v1.api.test", 8080}));
  EXPECT_EQ(std::get<ForwardRequest>(forward).origin_form, "/?q=1");
  // The user information is no part of the destination.
  const auto with_user = classify_request("GET", "http://user:pass@example.test/x", allowed);
  ASSERT_TRUE(std::holds_alternative<ForwardRequest>(with_user));
  EXPECT_EQ(std::get<ForwardRequest>(with_user).target, (Target{"example.test", 80}));

  struct Refused {
    const char* method;
    const char* target;
    const char* host;
    const char* kind;
  };
  const Refused refused[] = {
      {"CONNECT", "127.0.0.1:443", "127.0.0.1", "CONNECT"},
      {"CONNECT", "[::1]:443", "::1", "CONNECT"},
      {"CONNECT", "api.test:443", "api.test", "CONNECT"},
      {"GET", "http://xn--bcher-kva.test/", "xn--bcher-kva.test", "a request"},
      {"GET", "http://user:password@evil.test:8080/", "evil.test", "a request"},
      {"GET", "http://example.test@evil.test/", "evil.test", "a request"},
      {"GET", "http://example.test.evil/", "example.test.evil", "a request"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.target);
    const auto classified = classify_request(r.method, r.target, allowed);
    ASSERT_TRUE(std::holds_alternative<Blocked>(classified));
    EXPECT_EQ(std::get<Blocked>(classified).host, r.host);
    EXPECT_EQ(std::get<Blocked>(classified).kind, r.kind);
  }
}

TEST(HostPolicy, NormalisesEntriesAndHosts) {
  const proxy::AllowedHosts allowed =
      allowed_hosts(std::vector<std::string>{" Example.TEST. ", "", "*.Bücher.test", "example.test"},
                    std::optional<std::string>("start.test:8080"));
  EXPECT_THAT(allowed, ::testing::ElementsAre("*.xn--bcher-kva.test", "example.test", "start.test"));
  EXPECT_TRUE(proxy::host_allowed(allowed, "EXAMPLE.test.:443"));
  EXPECT_TRUE(proxy::host_allowed(allowed, "shop.xn--bcher-kva.test"));
  EXPECT_FALSE(proxy::host_allowed(allowed, "xn--bcher-kva.test"));
  EXPECT_FALSE(proxy::host_allowed(allowed, ""));
  EXPECT_FALSE(proxy::host_allowed(allowed, "[::1]:443"));
  EXPECT_EQ(proxy::normalize_allowed_host("[::1]:443"), "::1");
  EXPECT_EQ(proxy::normalize_allowed_host("::1"), "::1");
}

TEST(ConnectAnswer, OnlyTheStatusWordCounts) {
  EXPECT_EQ(connect_answer_status("HTTP/1.0 200 Connection established\r\n\r\n"), "200");
  EXPECT_EQ(connect_answer_status("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"), "407");
  EXPECT_EQ(connect_answer_status("HTTP/1.1\r\n\r\n"), "");
  EXPECT_TRUE(is_valid_header_value("Basic dTpw\t\x80"));
  EXPECT_FALSE(is_valid_header_value("Basic\r\nX: y"));
}

}  // namespace
}  // namespace tav::runner::proxy::guard
