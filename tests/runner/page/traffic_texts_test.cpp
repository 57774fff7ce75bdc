// The pure parts of the page traffic: texts, download bounds, upload folders, browser settings,
// the preparation list of attached targets, the Accept-Language override and the credentials rule.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/json/value.h"
#include "runner/page/browser_settings.h"
#include "runner/page/downloads.h"
#include "runner/page/interception.h"
#include "runner/page/page_texts.h"
#include "runner/page/run_files.h"
#include "testing/json_members.h"

namespace tav::runner::page {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tav::testing::member_at;

// The parse result is unwrapped without a check, so this is only for literals that are valid JSON.
json::Value traffic_parsed(std::string_view text) { return json::parse(text).value(); }

TEST(PageTexts, WriteSecondsWithOneDecimal) {
  EXPECT_EQ(seconds_text(0ns), "0.0s");
  EXPECT_EQ(seconds_text(2500ms), "2.5s");
  EXPECT_EQ(seconds_text(10s), "10.0s");
}

TEST(PageTexts, SafeDownloadNamesNeverNameAnotherFolder) {
  // Leading dots are dropped and each separator, colon, angle bracket or control character becomes
  // one underscore; dots further in stay. So "../../etc/passwd" loses its first two dots and ends
  // as "_.._etc_passwd", a single file name. A name with nothing left, such as "....", falls back
  // to "download". Letters outside ASCII pass unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"", "download"},
      {"....", "download"},
      {"../report.pdf", "_report.pdf"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {".env", "env"},
      {"a<b>.txt", "a_b_.txt"},
      {"dir\\file.txt", "dir_file.txt"},
      {"a:b", "a_b"},
      {"a/b:c.txt", "a_b_c.txt"},
      {"tab\there\x7f", "tab_here_"},
      {"c\xc2\x85"
       "1",
       "c_1"},  // U+0085, a control character
      {"r\xc3\xa9sum\xc3\xa9 (1).pdf", "r\xc3\xa9sum\xc3\xa9 (1).pdf"},
      {"\xd0\xbe\xd1\x82\xd1\x87\xd1\x91\xd1\x82", "\xd0\xbe\xd1\x82\xd1\x87\xd1\x91\xd1\x82"},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(safe_download_name(name), safe) << name;
  EXPECT_EQ(safe_download_name(std::string(200, 'x')), std::string(128, 'x'));
  // 200 two-byte letters keep 128 letters, not 128 bytes.
  std::string letters;
  for (int i = 0; i < 200; ++i) letters += "\xc3\xa9";
  // size() counts bytes: 128 letters of two bytes each make 256, so the cut never splits a letter.
  EXPECT_EQ(safe_download_name(letters).size(), 256u);
}

TEST(Downloads, FormatByteSizes) {
  // The largest unit that divides the size exactly is used, so no text is rounded: 1536 is not a
  // multiple of 1024 and stays in bytes, while 1572864 is 1536 * 1024 but not a whole number of
  // MiB and reads "1536 KiB".
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bytes"},     {1023, "1023 bytes"},  {1024, "1 KiB"},      {1536, "1536 bytes"},
      {1048576, "1 MiB"}, {1572864, "1536 KiB"}, {33554432, "32 MiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_byte_size(bytes), text) << bytes;
}

// Gives each test a scratch folder and run files with bounds of its own choosing. The download
// functions are then driven by hand with made-up guids, in the order a browser would report them:
// began first, then progress.
class DownloadBoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side apart. Tests within one process
    // get the same path one after another, which is why TearDown has to empty it.
    root_ = fs::temp_directory_path() / ("traffic-test-" + std::to_string(::getpid()));
  }
  void TearDown() override {
    std::error_code ignored;  // the run's own files may be going away in the background
    // The overload with an error code reports a failed removal there instead of throwing, so a
    // file that vanishes meanwhile does not fail the test.
    fs::remove_all(root_, ignored);
  }
  std::shared_ptr<RunFiles> files(DownloadBounds bounds) {
    return create_run_files(root_, std::nullopt, bounds).value();
  }
  DownloadState state_of(RunFiles& files, const std::string& guid) {
    // What lock_downloads() returns is a temporary that ends with this statement, and the state is
    // copied out of it, so nothing is still held when a test makes its next download call.
    return files.lock_downloads()->at(guid).state;
  }
  fs::path root_;
};

TEST_F(DownloadBoundsTest, TheCountBoundFailsTheDownloadPastIt) {
  auto run = files({.count = 2, .bytes = 100, .total = 1000});
  // An empty result means that no bound was crossed; otherwise the result is the text of the bound
  // that was.
  EXPECT_EQ(download_began(*run, "a", "a.txt"), std::nullopt);
  EXPECT_EQ(download_began(*run, "b", "b.txt"), std::nullopt);
  EXPECT_EQ(download_began(*run, "c", "c.txt"), "bounds: more than 2 downloads");
  EXPECT_EQ(state_of(*run, "c"), DownloadState::Failed);
  // The refused download is still recorded and numbered, so a test can look up its state like that
  // of the others.
  EXPECT_EQ(run->lock_downloads()->at("c").number, 3u);
  EXPECT_EQ(unfinished_download_guids(*run), (std::vector<std::string>{"a", "b"}));
}

TEST_F(DownloadBoundsTest, OneDownloadMayReachItsBoundButNotPassIt) {
  // The total is far above the single bound, so only the bound on one download can trip here.
  auto run = files({.count = 5, .bytes = 100, .total = 1000});
  ASSERT_EQ(download_began(*run, "a", "a.txt"), std::nullopt);
  EXPECT_EQ(download_progress(*run, "a", 100, "inProgress"), std::nullopt);
  EXPECT_EQ(download_progress(*run, "a", 101, "inProgress"), "bounds: download larger than 100 bytes");
  EXPECT_EQ(state_of(*run, "a"), DownloadState::Failed);
  // Failed is final.
  EXPECT_EQ(download_progress(*run, "a", 5, "completed"), std::nullopt);
  EXPECT_EQ(state_of(*run, "a"), DownloadState::Failed);
}

TEST_F(DownloadBoundsTest, AllDownloadsTogetherCountFailedOnesToo) {
  auto run = files({.count = 5, .bytes = 100, .total = 100});
  ASSERT_EQ(download_began(*run, "a", "a.txt"), std::nullopt);
  ASSERT_EQ(download_began(*run, "b", "b.txt"), std::nullopt);
  // A cancelled download fails without a bound being crossed: the reason goes into its record and
  // the call returns nothing.
  EXPECT_EQ(download_progress(*run, "a", 60, "canceled"), std::nullopt);
  EXPECT_EQ(run->lock_downloads()->at("a").failure, "the browser cancelled it");
  EXPECT_EQ(download_progress(*run, "b", 40, "inProgress"), std::nullopt);
  // The 60 bytes of the cancelled download still count: 60 + 40 is exactly the total of 100, and
  // 60 + 41 passes it. At 41 bytes "b" is well within its own bound, so the message names the
  // total.
  EXPECT_EQ(download_progress(*run, "b", 41, "inProgress"), "bounds: downloads larger than 100 bytes in all");
}

TEST_F(DownloadBoundsTest, ProgressFollowsTheBrowsersStateAndIgnoresUnknownDownloads) {
  auto run = files({});
  // Progress for a guid that never began gives no message and, as the next check shows, adds no
  // record.
  EXPECT_EQ(download_progress(*run, "nobody", 5, "completed"), std::nullopt);
  EXPECT_TRUE(run->lock_downloads()->empty());
  ASSERT_EQ(download_began(*run, "a", "a.txt"), std::nullopt);
  ASSERT_EQ(download_progress(*run, "a", 5, "completed"), std::nullopt);
  EXPECT_EQ(state_of(*run, "a"), DownloadState::Completed);
  // Unlike Failed, Completed is not final: a later report with an empty state puts the download
  // back in progress.
  ASSERT_EQ(download_progress(*run, "a", 6, ""), std::nullopt);
  EXPECT_EQ(state_of(*run, "a"), DownloadState::InProgress);
}

TEST_F(DownloadBoundsTest, EveryUploadWritesIntoAFolderOfItsOwn) {
  auto run = files({});
  // The explicit length matters: the text starts with a zero byte, and without the length the
  // string would be empty. The size check below expects both bytes on disk.
  auto first = materialize_upload_files(*run, {{"a.txt", "one"}, {"b.bin", std::string("\0\1", 2)}});
  ASSERT_TRUE(first.has_value()) << first.error().text();
  auto second = materialize_upload_files(*run, {{"a.txt", "two"}});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first.value().front(), (run->dir() / "uploads" / "1" / "a.txt").string());
  EXPECT_EQ(second.value().front(), (run->dir() / "uploads" / "2" / "a.txt").string());
  EXPECT_EQ(fs::file_size(run->dir() / "uploads" / "1" / "b.bin"), 2u);
  for (const char* bad : {"", ".", "..", "x/y", "x\\y", "c:x"}) {
    // The good file comes first so that a refusal happens after something was written. The two
    // uploads above took folders 1 and 2, so the first refused call takes folder 3: a refused
    // upload uses up its number too.
    auto refused = materialize_upload_files(*run, {{"kept.txt", "k"}, {bad, "evil"}});
    EXPECT_FALSE(refused.has_value()) << bad;
  }
  // The files before a refused one stay in its folder; nothing lands outside it.
  EXPECT_TRUE(fs::exists(run->dir() / "uploads" / "3" / "kept.txt"));
  EXPECT_FALSE(fs::exists(run->dir() / "uploads" / "y"));
  EXPECT_FALSE(fs::exists(run->dir() / "evil"));
}

TEST(Uploads, AreRecordedByNameAndSize) {
  const auto record = upload_files_json({{"empty.txt", ""}, {std::string(2000, 'n'), "abc"}});
  ASSERT_EQ(record.size(), 2u);
  EXPECT_EQ(record[0], traffic_parsed(R"({"name":"empty.txt","size":0})"));
  // The limit is in bytes and includes the ellipsis that marks the cut, which itself takes three
  // bytes in UTF-8.
  EXPECT_LE(member_at(record, "/1/name").get<std::string>().size(), 1024u);
  EXPECT_TRUE(member_at(record, "/1/name").get<std::string>().ends_with("\u2026"));
  EXPECT_EQ(member_at(record, "/1/size"), 3);
  EXPECT_EQ(upload_files_json({}), json::Value::array());
}

TEST(BrowserSettings, DefaultsFillWhatTheTestLeavesOut) {
  const auto plain =
      build_browser_settings(spec::Browser{}, [](std::string_view) { return Result<std::string>("x"); });
  EXPECT_EQ(plain.locale, "en-US");
  EXPECT_EQ(plain.timezone, "UTC");
  EXPECT_EQ(plain.color_scheme, "light");
  EXPECT_EQ(plain.viewport.width, 1280u);
  EXPECT_EQ(plain.viewport.height, 800u);
  EXPECT_EQ(plain.viewport.device_scale_factor, 1.0);
  EXPECT_EQ(plain.http_auth, HttpAuthState::Absent);
  // The lookup would have answered "x"; with no authentication in the test, that answer must not
  // end up here.
  EXPECT_TRUE(plain.password_or_message.empty());
  const auto phone = default_browser_settings(
      spec::Viewport{.width = 390, .height = 844, .device_scale_factor = std::nullopt, .mobile = true});
  EXPECT_EQ(phone.viewport.width, 390u);
  EXPECT_TRUE(phone.viewport.mobile);
  EXPECT_EQ(phone.viewport.device_scale_factor, 1.0);
}

TEST(BrowserSettings, ResolveTheAuthenticationPasswordOrKeepWhyNot) {
  spec::Browser browser;
  browser.locale = "fr-FR";
  // Hosts are lower-cased, lose a trailing dot and a port, and are then sorted without duplicates:
  // "a.test:8080" and "a.test" become one entry, so three hosts leave two.
  browser.http_auth =
      spec::HttpAuth{.user = "u", .password = "PW", .hosts = {"Shop.Example.com.", "a.test:8080", "a.test"}};
  // The spec holds the name of a secret, not the password itself; the lookup turns the name into
  // the value.
  const auto ready = build_browser_settings(browser, [](std::string_view name) {
    EXPECT_EQ(name, "PW");
    return Result<std::string>("s3cret");
  });
  EXPECT_EQ(ready.locale, "fr-FR");
  EXPECT_EQ(ready.http_auth, HttpAuthState::Ready);
  EXPECT_EQ(ready.password_or_message, "s3cret");
  EXPECT_EQ(ready.user, "u");
  EXPECT_EQ(ready.auth_hosts, (std::vector<std::string>{"a.test", "shop.example.com"}));
  const auto unusable = build_browser_settings(browser, [](std::string_view name) {
    return Result<std::string>(Error(std::string(name) + " is not one of the test's secrets"));
  });
  EXPECT_EQ(unusable.http_auth, HttpAuthState::Unusable);
  // The same field holds the password when Ready and the reason when Unusable, so http_auth has to
  // be read before it.
  EXPECT_EQ(unusable.password_or_message, "PW is not one of the test's secrets");
}

TEST(BrowserSettings, CookiesGoToTheirDomainOrTheStartOrigin) {
  BrowserSettings settings;
  settings.start_url = "https://shop.example.com:8443/x";
  const std::vector<spec::Cookie> cookies = {
      {.name = "a",
       .value = "1",
       .domain = "..example.com",
       .path = "/",
       .secure = true,
       .http_only = false,
       .same_site = "Lax"},
      {.name = "b",
       .value = "2",
       .domain = "127.0.0.1",
       .path = "/",
       .secure = false,
       .http_only = true,
       .same_site = "None"},
      {.name = "c",
       .value = "3",
       .domain = std::nullopt,
       .path = "/p",
       .secure = false,
       .http_only = false,
       .same_site = "Strict"},
  };
  const auto list = cookie_params(settings, cookies);
  ASSERT_EQ(list.size(), 3u);
  // Two leading dots come down to one, while the IP address below gets none.
  EXPECT_EQ(member_at(list, "/0/domain"), ".example.com");
  EXPECT_EQ(member_at(list, "/1/domain"), "127.0.0.1");
  // A cookie without a domain is tied to the start URL's origin: the port 8443 stays and the path
  // "/x" goes.
  EXPECT_EQ(member_at(list, "/2/url"), "https://shop.example.com:8443");
  EXPECT_FALSE(list[2].contains("domain"));
}

// Keeps only the method names, in the order of sending, so the comparisons below check the order
// as well as the content.
std::vector<std::string> methods(const std::vector<std::pair<std::string, json::Value>>& commands) {
  std::vector<std::string> names;
  for (const auto& [method, params] : commands) names.push_back(method);
  return names;
}

TEST(ChildTargets, EachKindGetsItsOwnListWithTheReleaseLast) {
  using List = std::vector<std::string>;
  // A target attached in the waiting state stays paused until Runtime.runIfWaitingForDebugger, so
  // that command comes last: anything sent after it could miss the target's first requests and
  // events.
  const List page = {"Network.enable",
                     "Page.enable",
                     "Page.setInterceptFileChooserDialog",
                     "Page.setLifecycleEventsEnabled",
                     "DOM.enable",
                     "Accessibility.enable",
                     "Runtime.runIfWaitingForDebugger"};
  const List frame = {"Network.enable", "Page.enable",          "Page.setInterceptFileChooserDialog",
                      "DOM.enable",     "Accessibility.enable", "Runtime.runIfWaitingForDebugger"};
  const List worker = {"Network.enable", "Runtime.runIfWaitingForDebugger"};
  EXPECT_EQ(methods(child_target_commands("page", false, false)), page);
  EXPECT_EQ(methods(child_target_commands("", false, true)), page);  // adopted or not, a new page is a page
  EXPECT_EQ(methods(child_target_commands("iframe", false, false)), frame);
  EXPECT_EQ(methods(child_target_commands("service_worker", false, false)), worker);
  // Kinds are matched by exact case, and one that is not recognised gets the short worker list.
  EXPECT_EQ(methods(child_target_commands("IFRAME", false, false)), worker);
  EXPECT_EQ(methods(child_target_commands("Page", false, false)), worker);
  const List captured = {"Runtime.enable", "Log.enable", "Network.enable", "Runtime.runIfWaitingForDebugger"};
  EXPECT_EQ(methods(child_target_commands("worker", true, false)), captured);
}

TEST(AcceptLanguage, OnlyAHeaderThatDiffersIsReplaced) {
  EXPECT_EQ(accept_language_override(traffic_parsed(R"({"Accept-Language":"en-US","X":"1"})"), "en-US"),
            std::nullopt);
  EXPECT_EQ(accept_language_override(traffic_parsed(R"({"X":"1"})"), "en-US"), std::nullopt);
  EXPECT_EQ(accept_language_override(traffic_parsed(R"("text")"), "en-US"), std::nullopt);
  // The result is the full header list, not just the changed header. The name is matched in any
  // case and keeps its spelling, the entries follow the byte order of their names ("A" before
  // "a"), and a value that is not text, like 3, becomes empty.
  EXPECT_EQ(
      accept_language_override(traffic_parsed(R"({"b":"2","accept-language":"fr","A":3})"), "en-US"),
      traffic_parsed(
          R"([{"name":"A","value":""},{"name":"accept-language","value":"en-US"},{"name":"b","value":"2"}])"));
  // Whole values are compared, so a list that merely starts with the locale counts as different.
  EXPECT_EQ(accept_language_override(traffic_parsed(R"({"Accept-Language":"en-US,en;q=0.9"})"), "en-US"),
            traffic_parsed(R"([{"name":"Accept-Language","value":"en-US"}])"));
}

TEST(HttpAuth, OnlyAServersBasicOrDigestChallengeFromAListedHostApplies) {
  BrowserSettings settings;
  settings.http_auth = HttpAuthState::Ready;
  settings.auth_hosts = {"*.example.com", "a.test"};
  struct Case {
    const char* source;
    const char* scheme;
    const char* host;
    bool applies;
  };
  // The scheme is matched in any case but the source is not: "DIGEST" applies, "server" does not.
  // The wildcard needs a label before the dot, so "x.example.com" matches and "example.com" itself
  // does not.
  const Case cases[] = {
      {"Server", "Basic", "a.test", true},       {"Server", "DIGEST", "x.example.com", true},
      {"Proxy", "Basic", "a.test", false},       {"server", "Basic", "a.test", false},
      {"Server", "NTLM", "a.test", false},       {"Server", "Negotiate", "a.test", false},
      {"Server", "Basic", "example.com", false}, {"Server", "Basic", "b.test", false},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(auth_applies(settings, test.source, test.scheme, test.host), test.applies)
        << test.source << " " << test.scheme << " " << test.host;
  }
}

}  // namespace
}  // namespace tav::runner::page
