#include "base/url/url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/result_matchers.h"

namespace tav::url {
namespace {

using ::tav::testing::FailsWith;
using ::testing::Optional;

// The base URL of a case, which must parse; nothing without one.
std::optional<Url> parse_base(const char* text) {
  if (text == nullptr) return std::nullopt;
  Result<Url> base = parse(text);
  EXPECT_THAT(base, ::tav::testing::Succeeds()) << "base " << text;
  if (!base.has_value()) return std::nullopt;
  return std::move(base).value();
}

// An input, an optional base and the href it must parse to.
struct HrefCase {
  const char* input;
  const char* base;
  const char* href;
};

constexpr HrefCase kHrefCases[] = {
    // Schemes, case and the cleaning of the input.
    {"http://example.com/", nullptr, "http://example.com/"},
    {"HTTP://EXAMPLE.COM/Path", nullptr, "http://example.com/Path"},
    {"  http://example.com/ \n", nullptr, "http://example.com/"},
    {"\x01http://example.com/\x1f", nullptr, "http://example.com/"},
    {"ht\ttp://ex\nample.com/p\ra", nullptr, "http://example.com/pa"},
    {"http://example.com", nullptr, "http://example.com/"},
    {"http:example.com/", nullptr, "http://example.com/"},
    {"http:\\\\example.com\\a\\b", nullptr, "http://example.com/a/b"},
    {"http:////example.com///", nullptr, "http://example.com///"},
    // Ports: the default is dropped, leading zeros are read, 0 and 65535 are ports.
    {"http://example.com:80/", nullptr, "http://example.com/"},
    {"https://example.com:443/", nullptr, "https://example.com/"},
    {"https://example.com:80/", nullptr, "https://example.com:80/"},
    {"ws://example.com:80/", nullptr, "ws://example.com/"},
    {"wss://example.com:443", nullptr, "wss://example.com/"},
    {"ftp://example.com:21/x", nullptr, "ftp://example.com/x"},
    {"http://h:0/", nullptr, "http://h:0/"},
    {"http://h:65535/", nullptr, "http://h:65535/"},
    {"http://h:/", nullptr, "http://h/"},
    {"http://h:00080/", nullptr, "http://h/"},
    {"foo://h:80/", nullptr, "foo://h:80/"},
    // User information.
    {"http://user:pass@host/", nullptr, "http://user:pass@host/"},
    {"http://user:@host/", nullptr, "http://user@host/"},
    {"http://:pass@host/", nullptr, "http://:pass@host/"},
    {"http://a@b@host/", nullptr, "http://a%40b@host/"},
    {"http://us er:p:ss@host/", nullptr, "http://us%20er:p%3Ass@host/"},
    // Relative references against a special base.
    {"g", "http://a/b/c/d;p?q", "http://a/b/c/g"},
    {"./g", "http://a/b/c/d;p?q", "http://a/b/c/g"},
    {"g/", "http://a/b/c/d;p?q", "http://a/b/c/g/"},
    {"/g", "http://a/b/c/d;p?q", "http://a/g"},
    {"//g", "http://a/b/c/d;p?q", "http://g/"},
    {"?y", "http://a/b/c/d;p?q", "http://a/b/c/d;p?y"},
    {"g?y", "http://a/b/c/d;p?q", "http://a/b/c/g?y"},
    {"#s", "http://a/b/c/d;p?q", "http://a/b/c/d;p?q#s"},
    {"", "http://a/b/c/d;p?q#f", "http://a/b/c/d;p?q"},
    {".", "http://a/b/c/d;p?q", "http://a/b/c/"},
    {"..", "http://a/b/c/d;p?q", "http://a/b/"},
    {"../g", "http://a/b/c/d;p?q", "http://a/b/g"},
    {"../../../g", "http://a/b/c/d;p?q", "http://a/g"},
    {"/./g", "http://a/b/c/d;p?q", "http://a/g"},
    {"/../g", "http://a/b/c/d;p?q", "http://a/g"},
    {"g.", "http://a/b/c/d;p?q", "http://a/b/c/g."},
    {"..g", "http://a/b/c/d;p?q", "http://a/b/c/..g"},
    {"g/../h", "http://a/b/c/d;p?q", "http://a/b/c/h"},
    {"%2e%2E/g", "http://a/b/c/d;p?q", "http://a/b/g"},
    {"g/%2e", "http://a/b/c/d;p?q", "http://a/b/c/g/"},
    {"\\g", "http://a/b/c/d;p?q", "http://a/g"},
    {"\\\\host\\x", "http://a/b/c/d;p?q", "http://host/x"},
    {"http:g", "http://a/b/c/d;p?q", "http://a/b/c/g"},
    {"https:g", "http://a/b/c/d;p?q", "https://g/"},
    {"//user@h:81/x", "https://a/", "https://user@h:81/x"},
    // Relative references against a non-special base: "\" is an ordinary character there.
    {"c", "foo://host/a/b", "foo://host/a/c"},
    {"\\c", "foo://host/a/b", "foo://host/a/\\c"},
    {"../../..", "foo://host/a/b", "foo://host/"},
    // Percent-encoding of each component.
    {"http://h/a b<>\"`{}^|", nullptr, "http://h/a%20b%3C%3E%22%60%7B%7D%5E|"},
    {"http://h/?a b'\"<>`#f", nullptr, "http://h/?a%20b%27%22%3C%3E`#f"},
    {"foo://h/?'", nullptr, "foo://h/?'"},
    {"http://h/#a b\"<>`'{", nullptr, "http://h/#a%20b%22%3C%3E%60'{"},
    {"http://h/\xC3\xBC?\xC3\xBC#\xC3\xBC", nullptr, "http://h/%C3%BC?%C3%BC#%C3%BC"},
    {"http://h/%zz%41%", nullptr, "http://h/%zz%41%"},
    {"http://h/\xFF", nullptr, "http://h/%EF%BF%BD"},
    // IPv4 in its many written forms.
    {"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
    {"http://127.1/", nullptr, "http://127.0.0.1/"},
    {"http://2130706433/", nullptr, "http://127.0.0.1/"},
    {"http://0177.0.0.1/", nullptr, "http://127.0.0.1/"},
    {"http://4294967295/", nullptr, "http://255.255.255.255/"},
    {"http://0x/", nullptr, "http://0.0.0.0/"},
    {"http://1.2.3.4./", nullptr, "http://1.2.3.4/"},
    {"http://0X7F.000.0.01/", nullptr, "http://127.0.0.1/"},
    {"http://example.1a/", nullptr, "http://example.1a/"},
    {"foo://127.1/", nullptr, "foo://127.1/"},
    // IPv6: compression of the first longest zero run, lower case, embedded IPv4.
    {"http://[::1]:8080/", nullptr, "http://[::1]:8080/"},
    {"http://[0:0:0:0:0:0:0:1]/", nullptr, "http://[::1]/"},
    {"http://[1:0:0:2:0:0:0:3]/", nullptr, "http://[1:0:0:2::3]/"},
    {"http://[1:0:0:0:2:0:0:3]/", nullptr, "http://[1::2:0:0:3]/"},
    {"http://[1:0:2:3:4:5:6:7]/", nullptr, "http://[1:0:2:3:4:5:6:7]/"},
    {"http://[::ffff:192.168.0.1]/", nullptr, "http://[::ffff:c0a8:1]/"},
    {"http://[2001:DB8::1]/", nullptr, "http://[2001:db8::1]/"},
    {"http://[::]/", nullptr, "http://[::]/"},
    {"http://[1::]/", nullptr, "http://[1::]/"},
    {"http://[0001:2:3:4:5:6:7:8]/", nullptr, "http://[1:2:3:4:5:6:7:8]/"},
    {"foo://[::1]/", nullptr, "foo://[::1]/"},
    // Domains through IDNA.
    {"http://b\xC3\xBC"
     "cher.example/",
     nullptr, "http://xn--bcher-kva.example/"},
    {"http://B\xC3\x9C"
     "CHER.example/",
     nullptr, "http://xn--bcher-kva.example/"},
    {"http://XN--BCHER-KVA.example/", nullptr, "http://xn--bcher-kva.example/"},
    {"http://fa\xC3\x9F.de/", nullptr, "http://xn--fa-hia.de/"},
    {"http://\xEF\xBC\xA5\xEF\xBC\xB8\xEF\xBC\x8E"
     "com/",
     nullptr, "http://ex.com/"},
    {"http://%C3%BC.example/", nullptr, "http://xn--tda.example/"},
    {"http://ex%41mple.com/", nullptr, "http://example.com/"},
    {"http://example.com./", nullptr, "http://example.com./"},
    {"http://-x-.example/", nullptr, "http://-x-.example/"},
    {"http://a..b/", nullptr, "http://a..b/"},
    {"foo://EXAMPLE/", nullptr, "foo://EXAMPLE/"},
    {"foo://a%b/", nullptr, "foo://a%b/"},
    {"foo://\xC3\xBC/", nullptr, "foo://%C3%BC/"},
    // Hosts of non-special URLs may be empty or absent.
    {"foo://", nullptr, "foo://"},
    {"foo:///x", nullptr, "foo:///x"},
    {"foo:/x", nullptr, "foo:/x"},
    {"foo:/.//p", nullptr, "foo:/.//p"},
    {"web+demo:/..//not-a-host/", nullptr, "web+demo:/.//not-a-host/"},
    // Opaque paths.
    {"mailto:User@Example.COM", nullptr, "mailto:User@Example.COM"},
    {"data:text/plain,hello world", nullptr, "data:text/plain,hello world"},
    {"javascript:alert(1)", nullptr, "javascript:alert(1)"},
    {"about:blank", nullptr, "about:blank"},
    {"data:,a b ?x", nullptr, "data:,a b%20?x"},
    {"sc:\x01\xC3\xA9 ", nullptr, "sc:%01%C3%A9"},
    {"#f", "mailto:a@b", "mailto:a@b#f"},
    // File URLs.
    {"file:///C:/a/b", nullptr, "file:///C:/a/b"},
    {"file:///C|/a", nullptr, "file:///C:/a"},
    {"file://C:/x", nullptr, "file:///C:/x"},
    {"file:c:\\foo\\bar", nullptr, "file:///c:/foo/bar"},
    {"file:/C:/../../x", nullptr, "file:///C:/x"},
    {"file://localhost/etc/x", nullptr, "file:///etc/x"},
    {"file://LOCALHOST/x", nullptr, "file:///x"},
    {"file://host/share/x", nullptr, "file://host/share/x"},
    {"File:///x", nullptr, "file:///x"},
    {"file:..", nullptr, "file:///"},
    {"file:////x", nullptr, "file:////x"},
    {"..", "file:///C:/dir/f", "file:///C:/"},
    {"/x", "file:///C:/dir/f", "file:///C:/x"},
    {"/D:/x", "file:///C:/dir/f", "file:///D:/x"},
    {"c", "file:///a/b", "file:///a/c"},
    {"?q", "file:///a/b", "file:///a/b?q"},
    {"//h/x", "file:///a/b", "file://h/x"},
};

TEST(UrlParse, GivesTheStandardSerialization) {
  for (const HrefCase& test_case : kHrefCases) {
    SCOPED_TRACE(::testing::Message()
                 << "input " << test_case.input << " base " << (test_case.base ? test_case.base : "none"));
    const std::optional<Url> base = parse_base(test_case.base);
    const Result<Url> url = parse(test_case.input, base ? &*base : nullptr);
    ASSERT_THAT(url, ::tav::testing::Succeeds());
    EXPECT_EQ(url.value().href(), test_case.href);
    // The href is itself a URL that reads back to the same URL.
    const Result<Url> again = parse(url.value().href());
    ASSERT_THAT(again, ::tav::testing::Succeeds());
    EXPECT_EQ(again.value().href(), test_case.href);
  }
}

struct FailureCase {
  const char* input;
  const char* base;
  const char* reason;
};

constexpr FailureCase kFailureCases[] = {
    {"foo", nullptr, "relative URL without a base"},
    {"//example.com/", nullptr, "relative URL without a base"},
    {"", nullptr, "relative URL without a base"},
    {" \t ", nullptr, "relative URL without a base"},
    {"1http://x/", nullptr, "relative URL without a base"},
    {"x", "mailto:a@b", "relative URL with a cannot-be-a-base base"},
    {"http://", nullptr, "empty host"},
    {"http:///", nullptr, "empty host"},
    {"http://:80/", nullptr, "empty host"},
    {"http://user@/", nullptr, "empty host"},
    {"https://@", nullptr, "empty host"},
    {"foo://:80/", nullptr, "empty host"},
    {"http://h:65536/", nullptr, "invalid port number"},
    {"http://h:99999999999999999999/", nullptr, "invalid port number"},
    {"http://h:8a/", nullptr, "invalid port number"},
    {"http://h:-1/", nullptr, "invalid port number"},
    {"foo://h:x/", nullptr, "invalid port number"},
    {"http://192.168.0.257/", nullptr, "invalid IPv4 address"},
    {"http://1.2.3.4.5/", nullptr, "invalid IPv4 address"},
    {"http://4294967296/", nullptr, "invalid IPv4 address"},
    {"http://256.0.0.1/", nullptr, "invalid IPv4 address"},
    {"http://foo.0x4/", nullptr, "invalid IPv4 address"},
    {"http://1.2.3.09/", nullptr, "invalid IPv4 address"},
    {"http://[::1/", nullptr, "invalid IPv6 address"},
    {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, "invalid IPv6 address"},
    {"http://[1:2:3:4:5:6:7]/", nullptr, "invalid IPv6 address"},
    {"http://[::1::]/", nullptr, "invalid IPv6 address"},
    {"http://[:1]/", nullptr, "invalid IPv6 address"},
    {"http://[1:]/", nullptr, "invalid IPv6 address"},
    {"http://[::1.2.3]/", nullptr, "invalid IPv6 address"},
    {"http://[::01.2.3.4]/", nullptr, "invalid IPv6 address"},
    {"http://[::1.2.3.256]/", nullptr, "invalid IPv6 address"},
    {"http://[g::1]/", nullptr, "invalid IPv6 address"},
    {"http://[]/", nullptr, "invalid IPv6 address"},
    {"foo://[x]/", nullptr, "invalid IPv6 address"},
    {"http://a<b/", nullptr, "invalid domain character"},
    {"http://a%3Cb/", nullptr, "invalid domain character"},
    {"http://a%25b/", nullptr, "invalid domain character"},
    {"http://a b/", nullptr, "invalid domain character"},
    {"http://a^b/", nullptr, "invalid domain character"},
    {"http://a%00b/", nullptr, "invalid domain character"},
    {"foo://a b/", nullptr, "invalid domain character"},
    {"foo://a|b/", nullptr, "invalid domain character"},
    {"http://a\xE2\x80\x8D"
     "b/",
     nullptr, "invalid international domain name"},                           // joiner out of context
    {"http://a\xD7\x90/", nullptr, "invalid international domain name"},      // mixed directions
    {"http://\xC2\xAD/", nullptr, "invalid international domain name"},       // maps to nothing
    {"http://xn--a.example/", nullptr, "invalid international domain name"},  // bad Punycode
    {"http://\xFF.example/", nullptr, "invalid international domain name"},
};

TEST(UrlParse, RefusesWithTheReason) {
  for (const FailureCase& test_case : kFailureCases) {
    SCOPED_TRACE(::testing::Message() << "input " << test_case.input);
    const std::optional<Url> base = parse_base(test_case.base);
    EXPECT_THAT(parse(test_case.input, base ? &*base : nullptr), FailsWith(test_case.reason));
  }
}

TEST(UrlParse, SplitsASpecialUrlIntoItsComponents) {
  const Result<Url> url = parse("https://user:pa ss@Example.COM:8443/p/a?q=1#frag");
  ASSERT_THAT(url, ::tav::testing::Succeeds());
  EXPECT_EQ(url.value().scheme(), "https");
  EXPECT_EQ(url.value().username(), "user");
  EXPECT_EQ(url.value().password(), "pa%20ss");
  EXPECT_THAT(url.value().host(), Optional(std::string_view("example.com")));
  EXPECT_EQ(url.value().host_kind(), HostKind::Domain);
  EXPECT_THAT(url.value().port(), Optional(8443));
  EXPECT_THAT(url.value().port_or_known_default(), Optional(8443));
  EXPECT_EQ(url.value().path(), "/p/a");
  EXPECT_THAT(url.value().query(), Optional(std::string_view("q=1")));
  EXPECT_THAT(url.value().fragment(), Optional(std::string_view("frag")));
  EXPECT_TRUE(url.value().is_special());
  EXPECT_FALSE(url.value().has_opaque_path());
}

// What a URL's host and port are, as the host checks of callers read them.
struct HostCase {
  const char* input;
  std::optional<std::string_view> host;
  HostKind kind;
  std::optional<std::uint16_t> port;
  std::optional<std::uint16_t> port_or_default;
};

TEST(UrlParse, TellsTheKindOfHost) {
  const HostCase cases[] = {
      {"http://[::1]:8080/", "[::1]", HostKind::Ipv6, 8080, 8080},
      {"http://[::1]/", "[::1]", HostKind::Ipv6, std::nullopt, 80},
      {"wss://127.1/", "127.0.0.1", HostKind::Ipv4, std::nullopt, 443},
      {"http://example.com./", "example.com.", HostKind::Domain, std::nullopt, 80},
      {"ftp://h:21/", "h", HostKind::Domain, std::nullopt, 21},
      {"foo://Host:1/", "Host", HostKind::Opaque, 1, 1},
      {"foo://", "", HostKind::Empty, std::nullopt, std::nullopt},
      {"file:///x", "", HostKind::Empty, std::nullopt, std::nullopt},
      {"mailto:x@y", std::nullopt, HostKind::None, std::nullopt, std::nullopt},
      {"foo:/x", std::nullopt, HostKind::None, std::nullopt, std::nullopt},
  };
  for (const HostCase& test_case : cases) {
    SCOPED_TRACE(test_case.input);
    const Result<Url> url = parse(test_case.input);
    ASSERT_THAT(url, ::tav::testing::Succeeds());
    EXPECT_EQ(url.value().host(), test_case.host);
    EXPECT_EQ(url.value().host_kind(), test_case.kind);
    EXPECT_EQ(url.value().port(), test_case.port);
    EXPECT_EQ(url.value().port_or_known_default(), test_case.port_or_default);
  }
}

TEST(UrlParse, KeepsOpaquePathsAsWritten) {
  const Result<Url> blank = parse("about:blank");
  ASSERT_THAT(blank, ::tav::testing::Succeeds());
  EXPECT_EQ(blank.value().scheme(), "about");
  EXPECT_EQ(blank.value().path(), "blank");
  EXPECT_TRUE(blank.value().has_opaque_path());
  EXPECT_FALSE(blank.value().is_special());
  EXPECT_EQ(blank.value().query(), std::nullopt);
  EXPECT_EQ(blank.value().fragment(), std::nullopt);

  const Result<Url> data = parse("data:text/html,<p>?#");
  ASSERT_THAT(data, ::tav::testing::Succeeds());
  EXPECT_EQ(data.value().path(), "text/html,<p>");
  EXPECT_THAT(data.value().query(), Optional(std::string_view("")));
  EXPECT_THAT(data.value().fragment(), Optional(std::string_view("")));
}

TEST(UrlOrigin, SerializesTupleOriginsAndNullForOpaqueOnes) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://example.com:443/x", "https://example.com"},
      {"https://example.com:8443/x?q#f", "https://example.com:8443"},
      {"http://user:pw@B\xC3\xBC"
       "cher.de:80/p",
       "http://xn--bcher-kva.de"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"ws://h/", "ws://h"},
      {"ftp://h/", "ftp://h"},
      {"file:///x", "null"},
      {"about:blank", "null"},
      {"data:,x", "null"},
      {"javascript:x", "null"},
      {"foo://h/", "null"},
      {"blob:https://a.com:444/uuid", "https://a.com:444"},
      {"blob:http://a/x", "http://a"},
      {"blob:ftp://h/x", "null"},
      {"blob:ws://h/x", "null"},
      {"blob:wss://h:444/x", "null"},
      {"blob:blob:https://a/", "null"},
      {"blob:https://a:443/x", "https://a"},
      {"blob:file:///x", "null"},
      {"blob:abc", "null"},
  };
  for (const auto& [input, origin] : cases) {
    SCOPED_TRACE(input);
    const Result<Url> url = parse(input);
    ASSERT_THAT(url, ::tav::testing::Succeeds());
    EXPECT_EQ(url.value().origin(), origin);
  }
}

TEST(UrlOrigin, GivesDeeplyNestedBlobUrlsTheOpaqueOrigin) {
  std::string input;
  for (int idx = 0; idx < 10000; ++idx) input += "blob:";
  input += "https://a/";
  const Result<Url> url = parse(input);
  ASSERT_THAT(url, ::tav::testing::Succeeds());
  EXPECT_EQ(url.value().origin(), "null");
}

TEST(UrlDefaultPort, KnowsTheSpecialSchemes) {
  EXPECT_THAT(default_port("http"), Optional(80));
  EXPECT_THAT(default_port("wss"), Optional(443));
  EXPECT_THAT(default_port("ftp"), Optional(21));
  EXPECT_EQ(default_port("file"), std::nullopt);
  EXPECT_EQ(default_port("HTTP"), std::nullopt);
}

TEST(UrlInvalid, QuotesTheInputBeforeTheReason) {
  const Result<Url> url = parse("a\"b\n");
  ASSERT_FALSE(url.has_value());
  EXPECT_EQ(invalid_url("a\"b\n", url.error()).text(),
            "invalid URL \"a\\\"b\\n\": relative URL without a base");
}

}  // namespace
}  // namespace tav::url
