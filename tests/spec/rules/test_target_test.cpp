/*
 * Follows a test's target from its form with parameter references to concrete values.
 * resolve_param_ref fills in a single reference, resolve_browser and resolve_desktop a whole
 * target, and build_test_target chooses between the two. Further tests cover the checks on a
 * resolved Browser, the collection of parameter names a test uses, and the rules for hosts,
 * language tags and time zones. Parameter values are passed to each resolving call, so one target
 * can be resolved several times with different values.
 */
#include "spec/rules/test_target.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/result_matchers.h"

namespace tav::spec {
namespace {

using tav::testing::FailsWith;

// Spelling out the pair type lets calls write {{"port", 5}} and have the 5 converted to a JSON
// value.
ParamValues values(std::initializer_list<std::pair<const std::string, json::Value>> entries) {
  return ParamValues(entries);
}

// Everything but the start URL keeps its default, so a test sets only the fields it is about.
TestBrowser browser_at(ParamRef start) {
  TestBrowser browser;
  browser.start_url = std::move(start);
  return browser;
}

// Only the first {} of a template is replaced, so "{}-{}" gives x-{}, and a template without one,
// "fixed", drops the value. The number 5 is not turned into text: a parameter that is no string
// resolves to nothing, just like a missing one.
TEST(TestTarget, ParamRefsResolveToStringValues) {
  const ParamValues given = values({{"base", "x"}, {"port", 5}});
  EXPECT_EQ(resolve_param_ref(ParamRef::literal("lit"), given), "lit");
  EXPECT_EQ(resolve_param_ref(ParamRef::parameter("base"), given), "x");
  EXPECT_EQ(resolve_param_ref(ParamRef::parameter("base", "{}/login"), given), "x/login");
  EXPECT_EQ(resolve_param_ref(ParamRef::parameter("base", "{}-{}"), given), "x-{}");
  EXPECT_EQ(resolve_param_ref(ParamRef::parameter("base", "fixed"), given), "fixed");
  EXPECT_EQ(resolve_param_ref(ParamRef::parameter("port"), given), std::nullopt);
  EXPECT_EQ(resolve_param_ref(ParamRef::parameter("missing"), given), std::nullopt);
}

TEST(TestTarget, BrowserResolution) {
  TestBrowser browser = browser_at(ParamRef::parameter("base", "{}/login"));
  browser.allow_hosts = {ParamRef::literal("https://api.test:8443/x"), ParamRef::parameter("missing"),
                         ParamRef::literal("cdn.test")};
  browser.locale = ParamRef::parameter("lang");
  // The first cookie leaves its attributes open and must come out with path /, same_site Lax and,
  // because the start is https, secure set. The second states its own, and they are kept: secure
  // stays false even with an https start.
  browser.cookies = {TestCookie{.name = "sid", .value = ParamRef::literal("v")},
                     TestCookie{.name = "t",
                                .value = ParamRef::literal("w"),
                                .path = "/app",
                                .secure = false,
                                .same_site = "Strict"}};
  // Nothing here names a host, and the credentials end up bound to shop.test, the host of the
  // start URL, without the allowed hosts being added.
  browser.http_auth = TestHttpAuth{.user = ParamRef::literal("alice"), .password = "login"};
  browser.permissions = {"geolocation"};

  auto resolved = resolve_browser(browser, values({{"base", "https://shop.test"}, {"lang", "de"}}));
  ASSERT_TRUE(resolved) << resolved.error().text();
  const Browser& result = resolved.value();
  EXPECT_EQ(result.start_url, "https://shop.test/login");
  EXPECT_EQ(result.allow_hosts, (std::vector<std::string>{"api.test", "cdn.test"}));
  EXPECT_EQ(result.locale, "de");
  EXPECT_EQ(result.cookies[0],
            (Cookie{.name = "sid", .value = "v", .path = "/", .secure = true, .same_site = "Lax"}));
  EXPECT_EQ(result.cookies[1].secure, false);
  EXPECT_EQ(result.cookies[1].path, "/app");
  EXPECT_EQ(result.http_auth, (HttpAuth{.user = "alice", .password = "login", .hosts = {"shop.test"}}));
  EXPECT_EQ(result.permissions, std::vector<std::string>{"geolocation"});

  // The scheme must be written in lower case for a secure start.
  for (std::string_view start : {"HTTPS://shop.test/", "http://shop.test/"}) {
    TestBrowser plain = browser_at(ParamRef::literal(std::string(start)));
    plain.cookies = {TestCookie{.name = "sid", .value = ParamRef::literal("v")}};
    // Such a start still resolves; it only turns the default of secure off.
    auto compiled = resolve_browser(plain, {});
    ASSERT_TRUE(compiled);
    EXPECT_FALSE(compiled.value().cookies[0].secure) << start;
  }

  // A missing base and a numeric one get the same message. The second call lacks lang as well but
  // reports startUrl, so the start is resolved before the locale.
  EXPECT_THAT(resolve_browser(browser, values({{"lang", "de"}})),
              FailsWith("startUrl: parameter base has no value"));
  EXPECT_THAT(resolve_browser(browser, values({{"base", 5}})),
              FailsWith("startUrl: parameter base has no value"));
  EXPECT_THAT(resolve_browser(browser, values({{"base", "https://x"}})),
              FailsWith("locale: parameter lang has no value"));
  TestBrowser cookie_ref = browser_at(ParamRef::literal("https://x"));
  cookie_ref.cookies = {TestCookie{.name = "sid", .value = ParamRef::parameter("token")}};
  EXPECT_THAT(resolve_browser(cookie_ref, {}), FailsWith("cookie sid: parameter token has no value"));
}

TEST(TestTarget, DesktopResolutionAndTarget) {
  // Arguments are strict and hosts are lenient. The missing file fails the call, named by its
  // zero-based position as args.1, while the missing host just leaves the list empty once file has
  // a value.
  TestDesktop desktop{.app = ParamRef::literal("notepad"),
                      .args = {ParamRef::literal("/a"), ParamRef::parameter("file")},
                      .allow_hosts = {ParamRef::parameter("host")}};
  EXPECT_THAT(resolve_desktop(desktop, {}), FailsWith("desktop.args.1: parameter file has no value"));
  auto resolved = resolve_desktop(desktop, values({{"file", "x.txt"}}));
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved.value(), (Desktop{.app = "notepad", .args = {"/a", "x.txt"}, .allow_hosts = {}}));

  // Exactly one of browser and desktop has to be set; none and both are refused with the same
  // message.
  spec::Test test;
  EXPECT_THAT(build_test_target(test, {}), FailsWith("a test has either browser or desktop"));
  test.desktop = desktop;
  // The desktop still lacks its file value here, yet the message is about having both targets, so
  // that check comes before any resolving.
  test.browser = browser_at(ParamRef::literal("https://x"));
  EXPECT_THAT(build_test_target(test, {}), FailsWith("a test has either browser or desktop"));
  test.browser.reset();
  auto target = build_test_target(test, values({{"file", "x.txt"}}));
  ASSERT_TRUE(target);
  EXPECT_TRUE(std::holds_alternative<Desktop>(target.value()));
}

TEST(TestTarget, ResolvedBrowserChecks) {
  // The start host, shop.test, is not in allow_hosts and is still accepted as the domain of cookie
  // a below, with its leading dot.
  Browser browser{.start_url = "https://shop.test/", .allow_hosts = {"api.test"}};
  EXPECT_TRUE(check_resolved_browser(browser).empty());
  browser.locale = "en_US";
  browser.timezone = "Europe/../UTC";
  // Cookie a fails for the blank in its value. Cookie b holds only plain letters, but 4097 of
  // them, and gets the same message; its domain adds a second finding. The empty value of cookie c
  // is accepted.
  browser.cookies = {
      Cookie{.name = "a", .value = "a b", .domain = ".shop.test"},
      Cookie{.name = "b", .value = std::string(4097, 'x'), .domain = "evil.test"},
      Cookie{.name = "c", .value = ""},
  };
  // HTTP basic authentication joins user and password with a colon, so a user name cannot contain
  // one. Of the hosts only other.test is reported, as api.test is allowed.
  browser.http_auth = HttpAuth{.user = "user:x", .hosts = {"api.test", "other.test"}};
  // Findings are collected, not cut off at the first, and ElementsAre also fixes their order:
  // locale, time zone, cookies in turn, then httpAuth.
  EXPECT_THAT(check_resolved_browser(browser),
              ::testing::ElementsAre(
                  R"(locale "en_US" is not a BCP 47 language tag)",
                  R"(timezone "Europe/../UTC" is not a time zone of the tz database)",
                  "cookie a: the value has characters a cookie cannot carry (space, quote, comma, semicolon, "
                  "backslash, control)",
                  "cookie b: the value has characters a cookie cannot carry (space, quote, comma, semicolon, "
                  "backslash, control)",
                  "cookie b: domain evil.test is outside allowHosts",
                  "httpAuth.user is empty or has a colon or control character",
                  "httpAuth.hosts: other.test is outside allowHosts"));
}

// The result is a set, so base, used by the start URL and by a cookie, appears once. Literals add
// nothing.
TEST(TestTarget, ParamUses) {
  spec::Test test;
  TestBrowser browser = browser_at(ParamRef::parameter("base"));
  browser.allow_hosts = {ParamRef::parameter("host"), ParamRef::literal("x")};
  browser.timezone = ParamRef::parameter("zone");
  browser.cookies = {TestCookie{.name = "c", .value = ParamRef::parameter("base")}};
  browser.http_auth = TestHttpAuth{.user = ParamRef::parameter("user")};
  test.browser = browser;
  EXPECT_EQ(collect_test_param_uses(test), (std::set<std::string>{"base", "host", "user", "zone"}));
  test.browser.reset();
  test.desktop = TestDesktop{.app = ParamRef::literal("app"), .args = {ParamRef::parameter("file")}};
  EXPECT_EQ(collect_test_param_uses(test), (std::set<std::string>{"file"}));
}

TEST(TestTarget, HostsLanguageTagsAndTimeZones) {
  // A leading *. stands for one or more labels in front: a.shop.test and a.b.shop.test match, the
  // bare shop.test does not.
  const std::vector<std::string> shop = {"*.shop.test"};
  EXPECT_FALSE(host_matches_allow_list(shop, "shop.test"));
  EXPECT_TRUE(host_matches_allow_list(shop, "a.shop.test"));
  EXPECT_TRUE(host_matches_allow_list(shop, "a.b.shop.test"));
  // Case, a closing dot and blanks around the host are ignored in the comparison. The empty and
  // blank entries must not let an empty host through, nor one made only of dots.
  const std::vector<std::string> exact = {"a.shop.test", "", " "};
  EXPECT_TRUE(host_matches_allow_list(exact, "A.Shop.Test."));
  EXPECT_TRUE(host_matches_allow_list(exact, " a.shop.test "));
  EXPECT_FALSE(host_matches_allow_list(exact, ""));
  EXPECT_FALSE(host_matches_allow_list(exact, "..."));
  // A lone star is no wildcard and matches only the literal text *.
  const std::vector<std::string> star = {"*"};
  EXPECT_FALSE(host_matches_allow_list(star, "a.test"));
  EXPECT_TRUE(host_matches_allow_list(star, "*"));

  // The first part may have two letters or, like english, seven, and later parts may be digits or
  // a four-letter script such as Hant.
  for (std::string_view tag : {"en", "en-US", "de-CH-1996", "zh-Hant-TW", "english"}) {
    EXPECT_TRUE(is_language_tag(tag)) << tag;
  }
  // Four letters are refused as a first part, though Hant passes further back. Parts are joined by
  // dashes and not underscores, may not be empty, and abcdefghi is too long with nine letters.
  for (std::string_view tag : {"e", "engl", "en-", "-en", "en_US", "", "en-abcdefghi", "123"}) {
    EXPECT_FALSE(is_language_tag(tag)) << tag;
  }
  EXPECT_FALSE(is_language_tag("en-" + std::string(33, 'a')));

  EXPECT_TRUE(is_known_time_zone("UTC"));
  EXPECT_TRUE(is_known_time_zone("Europe/Berlin"));
  EXPECT_TRUE(is_known_time_zone("US/Pacific"));  // a link is a zone name too
  // Several of these are names that commonly exist in a system's zone directory, such as zone.tab,
  // posixrules or the directory Europe, and Europe/../UTC would lead to a real file. Finding a
  // file under the name is therefore not enough to accept it. Case counts too: europe/berlin is
  // refused.
  for (std::string_view zone :
       {"", "Mars/Olympus", "localtime", "/etc/localtime", "Europe/../UTC", "europe/berlin", "Europe//Berlin",
        "./UTC", "Europe/Berlin/", "Europe", "zone.tab", "tzdata.zi", "posixrules", "Factory",
        "posix/Europe/Berlin", "right/UTC"}) {
    EXPECT_FALSE(is_known_time_zone(zone)) << zone;
  }
}

}  // namespace
}  // namespace tav::spec
