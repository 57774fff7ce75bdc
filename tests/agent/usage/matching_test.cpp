#include "agent/usage/matching.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/result_matchers.h"

namespace tav::agent::usage {
namespace {

using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;

TEST(HostOfAddress, CutsTheHostOutOfWhatTheAddressBoxShows) {
  const struct {
    const char* address;
    std::optional<std::string> host;
  } cases[] = {
      {"HTTPS://Mail.Example.COM:8443/inbox?x#y", "mail.example.com"},
      {"http://user:pw@host.example/path", "host.example"},
      {"https://a@b@c.example/", "c.example"},
      {"example.com/path", "example.com"},
      {"example.com.", "example.com"},
      {"  example.com  ", "example.com"},
      {"example.com?q=a/b", "example.com"},
      {"example.com#frag", "example.com"},
      {"...", std::nullopt},
      {"chrome://settings/", std::nullopt},
      {"file:///C:/x.html", std::nullopt},
      {"about:blank", std::nullopt},
      {"localhost:8080", std::nullopt},
      {"localhost:8080/x", "localhost"},
      {"how to bake bread", std::nullopt},
      {"", std::nullopt},
      {"https://", std::nullopt},
      {"https://:80/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(host_of_address(c.address), c.host);
  }
}

TEST(DomainRules, AStarDotEntryCoversSubdomainsOnlyAndBothReportUnderTheDomain) {
  auto rules = compile_domain_rules({"*.example.com", "Example.com", "*.example.org", "docs.example.org"});
  ASSERT_TRUE(rules);
  const struct {
    const char* host;
    std::optional<std::string> label;
  } cases[] = {
      {"mail.example.com", "example.com"}, {"example.com", "example.com"},   {"EXAMPLE.COM", "example.com"},
      {"docs.example.org", "example.org"}, {"example.org", std::nullopt},    {"notexample.com", std::nullopt},
      {"a.b.example.com", "example.com"},  {" example.com ", "example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(match_domain(rules.value(), c.host), c.label);
  }
}

TEST(DomainRules, ABadEntryFailsWithTheEntryAsPassed) {
  EXPECT_THAT(compile_domain_rules({"ok.com", "Bad\\"}), FailsWith("domain \"Bad\\\\\": trailing backslash"));
  EXPECT_THAT(compile_domain_rules({"[a"}), FailsWith("domain \"[a\": unterminated ["));
}

TEST(DomainLabel, TrimsAndDropsEveryLeadingStarDot) {
  EXPECT_EQ(domain_label("  *.*.Example.com "), "example.com");
  EXPECT_EQ(domain_label("example.com"), "example.com");
}

ProductMatcher matcher(wire::UnmappedPolicy unmapped) {
  auto compiled = compile_products({{"Word", {"WINWORD.EXE", "*\\office*\\winword.exe"}},
                                    {"Browser", {"chrome.exe", "microsoft.windowsterminal"}},
                                    {"Office", {"*office*", "winword.exe"}}},
                                   unmapped);
  EXPECT_TRUE(compiled);
  return compiled.value();
}

TEST(ProductForApp, TheFirstProductListedWinsAndUnmatchedGoesToOtherOnlyWhenBucketed) {
  const ProductMatcher bucket = matcher(wire::UnmappedPolicy::Bucket);
  const ProductMatcher drop = matcher(wire::UnmappedPolicy::Drop);
  const struct {
    const char* name;
    AppIdentity app;
    std::optional<std::string> bucketed;
    std::optional<std::string> dropped;
  } cases[] = {
      {"exe", {.exe = "winword.exe"}, "Word", "Word"},
      {"path", {.path = "c:\\program files\\office16\\winword.exe"}, "Word", "Word"},
      {"package", {.package = "microsoft.windowsterminal"}, "Browser", "Browser"},
      {"display name", {.display_name = "microsoft office 2019"}, "Office", "Office"},
      {"nothing matches", {.exe = "notepad.exe"}, "other", std::nullopt},
      {"no text at all", {}, std::nullopt, std::nullopt},
      {"frame host",
       {.exe = "applicationframehost.exe", .display_name = "microsoft office"},
       std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(product_for_app(bucket, c.app), c.bucketed);
    EXPECT_EQ(product_for_app(drop, c.app), c.dropped);
  }
}

TEST(CompileProducts, ABadPatternNamesTheProductAndThePatternAsWritten) {
  EXPECT_THAT(compile_products({{"Ok", {"a*"}}, {"Say \"Hi\"", {"[Abc"}}}, wire::UnmappedPolicy::Drop),
              FailsWith("product \"Say \\\"Hi\\\"\": pattern \"[Abc\": unterminated ["));
}

TEST(AppIdentityFromSrum, ReadsPathsPackagesAndBangLists) {
  const struct {
    std::string_view text;
    AppIdentity identity;
  } cases[] = {
      {"\\Device\\HarddiskVolume3\\Program Files\\App\\App.EXE",
       {.exe = "app.exe", .path = "\\device\\harddiskvolume3\\program files\\app\\app.exe"}},
      {"Microsoft.WindowsTerminal_1.18.3181.0_x64__8wekyb3d8bbwe", {.package = "microsoft.windowsterminal"}},
      {"Microsoft.Office_16.0_x64__8wekyb3d8bbwe!Word!winword.exe",
       {.exe = "winword.exe", .package = "microsoft.office"}},
      {"!!Chrome.exe!2023/01/01:10:00:00!0x1!", {.exe = "chrome.exe"}},
      {"!!nothing", {}},
      {std::string_view("  WSearch \0\0", 12), {.exe = "wsearch"}},
      {"", {}},
      {"a_b!x.exe", {.exe = "x.exe"}},
      {"a_b", {.exe = "a_b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(app_identity_from_srum(c.text), c.identity);
  }
}

TEST(ExeInBangList, TakesTheFirstPieceNamingAnExecutable) {
  EXPECT_EQ(exe_in_bang_list("x!.exe! A.EXE !b.exe"), "a.exe");
  EXPECT_EQ(exe_in_bang_list("no!executable"), std::nullopt);
}

}  // namespace
}  // namespace tav::agent::usage
