#include "agent/config/file_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/result_matchers.h"
#include "testing/temp_dir.h"

namespace tav::agent::config {
namespace {

using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;
using ::tav::testing::system_error_text;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr std::string_view kRootNames =
    "expected one of `server_url`, `enrollment_token`, `enrollment_token_file`, `state_dir`, `chromium`, "
    "`chromium_args`, `no_sandbox`, `proxy`, `no_proxy`, `concurrency`, `case_concurrency`, `client_cert`, "
    "`client_key`, `ca_cert`, `explore`, `explore_sessions`, `explore_desktop`, `desktop_user`, "
    "`desktop_apps`, "
    "`desktop_auto_reconnect`, `desktop_app_profiles`, `allow_admin_desktop_user`, `desktop_spare`, "
    "`live_view`";
constexpr std::string_view kProfileNames =
    "expected one of `app`, `args`, `working_dir`, `accessibility_args`, `child_processes`, `sap_scripting`";

TEST(FileConfig, AnEmptyDocumentReadsToTheEmptyConfig) {
  EXPECT_THAT(read_file_config(""), HasValue(Eq(FileConfig{})));
  EXPECT_THAT(read_file_config("# only a comment\n\n"), HasValue(Eq(FileConfig{})));
}

TEST(FileConfig, ReadsEveryKey) {
  auto config = read_file_config(R"(
server_url = "https://tavolin.example/agent"
enrollment_token = 'tok'
enrollment_token_file = '''C:\token.txt'''
state_dir = "/var/lib/x"
chromium = "/usr/bin/chromium"
chromium_args = ["--lang=de", "", "--lang=de"]
no_sandbox = true
proxy = "http://proxy:3128"
no_proxy = []
concurrency = 0
case_concurrency = 4294967295
client_cert = "c.pem"
client_key = "k.pem"
ca_cert = "ca.pem"
explore = false
explore_sessions = 3
explore_desktop = true
desktop_user = "tester"
desktop_apps = ["*"]
desktop_auto_reconnect = true
allow_admin_desktop_user = false
desktop_spare = ["keep.exe"]
live_view = false
desktop_app_profiles.calc = { app = "calc.exe" }

[desktop_app_profiles."SAP Logon"]
app = 'C:\sap\saplogon.exe'
args = ["-x"]
working_dir = "C:\\sap"
accessibility_args = ["/a"]
child_processes = ["saplgpad.exe"]
sap_scripting = true
)");
  ASSERT_TRUE(config.has_value()) << config.error().text();
  const FileConfig& file = config.value();
  EXPECT_EQ(file.enrollment_token_file, "C:\\token.txt");
  EXPECT_THAT(file.chromium_args, ElementsAre("--lang=de", "", "--lang=de"));
  ASSERT_TRUE(file.no_proxy.has_value());
  EXPECT_THAT(*file.no_proxy, IsEmpty());
  EXPECT_EQ(file.concurrency, 0u);
  EXPECT_EQ(file.case_concurrency, 4294967295u);
  EXPECT_EQ(file.explore, false);
  EXPECT_EQ(file.live_view, false);
  EXPECT_THAT(file.desktop_apps, ElementsAre("*"));
  ASSERT_EQ(file.desktop_app_profiles.size(), 2u);
  EXPECT_EQ(file.desktop_app_profiles.begin()->first, "SAP Logon");
  EXPECT_EQ(file.desktop_app_profiles.at("calc"), desktop::protocol::AppProfile{.app = "calc.exe"});
  EXPECT_EQ(file.desktop_app_profiles.at("SAP Logon"),
            (desktop::protocol::AppProfile{.app = "C:\\sap\\saplogon.exe",
                                           .args = {"-x"},
                                           .working_dir = "C:\\sap",
                                           .accessibility_args = {"/a"},
                                           .child_processes = {"saplgpad.exe"},
                                           .sap_scripting = true}));
}

TEST(FileConfig, AbsentKeysAreNotSet) {
  auto config = read_file_config("server_url = \"http://x\"\n");
  ASSERT_TRUE(config.has_value()) << config.error().text();
  EXPECT_FALSE(config.value().live_view.has_value());
  EXPECT_FALSE(config.value().no_proxy.has_value());
}

struct RefusedFile {
  const char* what;
  const char* text;
  const char* message;
};

TEST(FileConfig, RefusesWhatCannotBeReadAtItsPlace) {
  const RefusedFile cases[] = {
      {"negative count", "concurrency = -1\n",
       "TOML parse error at line 1, column 15\n  |\n1 | concurrency = -1\n  |               ^^\n"
       "invalid value: integer `-1`, expected u32"},
      {"count too large", "# c\nconcurrency = 4294967296",
       "TOML parse error at line 2, column 15\n  |\n2 | concurrency = 4294967296\n  |               "
       "^^^^^^^^^^\n"
       "invalid value: integer `4294967296`, expected u32"},
      {"count as text", "concurrency = \"2\"", "invalid type: string \"2\", expected u32"},
      {"count as float", "concurrency = 2.0", "invalid type: floating point `2.0`, expected u32"},
      {"single text for a list", "desktop_apps = \"*\"", "invalid type: string \"*\", expected a sequence"},
      {"list element", "desktop_spare = [\"a\", 1]",
       "TOML parse error at line 1, column 23\n  |\n1 | desktop_spare = [\"a\", 1]\n  |                      "
       " ^\n"
       "invalid type: integer `1`, expected a string"},
      {"date as text", "server_url = 1979-05-27",
       "TOML parse error at line 1, column 14\n  |\n1 | server_url = 1979-05-27\n  |              "
       "^^^^^^^^^^\n"
       "invalid type: date-time `1979-05-27`, expected a string"},
      {"text as boolean", "live_view = \"false\"", "invalid type: string \"false\", expected a boolean"},
      {"option spelling", "server-url = \"http://x\"", "unknown field `server-url`, "},
      {"capitals", "\n  Server_URL = \"http://x\"",
       "TOML parse error at line 2, column 3\n  |\n2 |   Server_URL = \"http://x\"\n  |   ^^^^^^^^^^\n"
       "unknown field `Server_URL`, "},
      {"profile without app", "[desktop_app_profiles.notepad]\nargs = []\n",
       "TOML parse error at line 1, column 1\n  |\n1 | [desktop_app_profiles.notepad]\n"
       "  | ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\nmissing field `app`"},
      {"profile key", "desktop_app_profiles.notepad = { app = \"n\", title = \"x\" }",
       "TOML parse error at line 1, column 45\n  |\n1 | desktop_app_profiles.notepad = { app = \"n\", title "
       "= \"x\" }\n"
       "  |                                             ^^^^^\nunknown field `title`, "},
      {"profile as date-time", "desktop_app_profiles.x = 07:32:00",
       "unknown field `$__toml_private_datetime`, expected one of `app`"},
      {"syntax", "proxy = \"a\"\nproxy = \"b\"\n", "TOML parse error at line 2, column"},
      {"unfinished", "a = [1,\n", "encountered end-of-file"},
      // A letter that the TOML reader once could not tell from a blank (undefined behaviour).
      {"a letter after a value", "live_view = true \u00a1\n",
       "TOML parse error at line 1, column 18\n  |\n1 | live_view = true \u00a1\n  |                  ^\n"},
  };
  for (const RefusedFile& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(read_file_config(c.text), FailsWith(HasSubstr(c.message)));
  }
}

TEST(FileConfig, UnknownKeysListEveryAcceptedName) {
  EXPECT_THAT(read_file_config("server-url = \"x\""), FailsWith(HasSubstr(kRootNames)));
  EXPECT_THAT(read_file_config("[desktop_app_profiles.a]\napp = \"a\"\ntitle = \"t\""),
              FailsWith(HasSubstr(kProfileNames)));
}

TEST(FileConfig, ReportsTheFirstFaultInKeyOrder) {
  // `b_key` stands first in the document, `a_key` first in byte order.
  EXPECT_THAT(read_file_config("b_key = 1\nconcurrency = -1\na_key = 2\n"),
              FailsWith(AllOf(HasSubstr("line 3, column 1"), HasSubstr("unknown field `a_key`"))));
  // Of two profiles without `app`, the one named first in byte order.
  EXPECT_THAT(read_file_config("[desktop_app_profiles.b]\nargs=[]\n[desktop_app_profiles.a]\nargs=[]\n"),
              FailsWith(HasSubstr("line 3, column 1")));
}

TEST(FileConfig, MarksCharactersNotBytes) {
  EXPECT_THAT(read_file_config("desktop_user = \"\u00e9\u00e9\"\t\nlive_view = 1"),
              FailsWith(HasSubstr("2 | live_view = 1\n  |             ^\n")));
  EXPECT_THAT(read_file_config("desktop_apps = [\"\u00e9\u00e9\", 2]"),
              FailsWith(HasSubstr("TOML parse error at line 1, column 23\n")));
}

TEST(FileConfig, ShowsNoSecretInItsMessages) {
  const std::pair<const char*, const char*> cases[] = {
      {"enrollment_token = 123456",
       "1 | enrollment_token = ******\n  |                    ^^^^^^\n"
       "invalid type: integer, expected a string"},
      {"\"enrollment_token\" = [\"tok-1\"]", "1 | \"enrollment_token\" = *********\n"},
      {"enrollment_token = tok-1", "1 | enrollment_token = *****\n"},
      {"enrollment_token = 12:34:56",
       "1 | enrollment_token = ********\n  |                    ^^^^^^^^\n"
       "invalid type: date-time, expected a string"},
      {"proxy = \"http://user:hunter2@proxy:3128\" x", "1 | proxy = \"http://user:*******@proxy:3128\" x\n"},
      {"proxy = 'http://user:hunter2@proxy:3128", "1 | proxy = 'http://user:*******@proxy:3128\n"},
  };
  for (const auto& [text, shown] : cases) {
    SCOPED_TRACE(text);
    const auto config = read_file_config(text);
    ASSERT_FALSE(config.has_value());
    EXPECT_THAT(config.error().text(), HasSubstr(shown));
    EXPECT_THAT(config.error().text(), ::testing::Not(HasSubstr("123456")));
    EXPECT_THAT(config.error().text(), ::testing::Not(HasSubstr("tok-1")));
    EXPECT_THAT(config.error().text(), ::testing::Not(HasSubstr("hunter2")));
    EXPECT_THAT(config.error().text(), ::testing::Not(HasSubstr("12:34")));
  }
}

TEST(FileConfig, ReadsTomlOneOne) {
  auto config = read_file_config(
      "desktop_user = \"a\\e\\x41\"\n"  // the escape character and a hexadecimal escape
      "desktop_app_profiles = {\n"
      "  calc = { app = \"calc.exe\", args = [\"-x\"], },  # a newline and a trailing comma\n"
      "  caf\u00e9 = { app = \"cafe.exe\" },\n"
      "  \u0394\u03b5\u03bb\u03c4\u03b1.app = \"delta.exe\"\n"
      "}\n");
  ASSERT_TRUE(config.has_value()) << config.error().text();
  EXPECT_EQ(config.value().desktop_user,
            "a\x1b"
            "A");
  EXPECT_EQ(config.value().desktop_app_profiles.at("calc"),
            (desktop::protocol::AppProfile{.app = "calc.exe", .args = {"-x"}}));
  EXPECT_EQ(config.value().desktop_app_profiles.at("caf\u00e9").app, "cafe.exe");
  EXPECT_EQ(config.value().desktop_app_profiles.at("\u0394\u03b5\u03bb\u03c4\u03b1").app, "delta.exe");
  // A time without seconds is a time: refused as a date-time, not as a syntax error.
  EXPECT_THAT(read_file_config("server_url = 07:32"),
              FailsWith(HasSubstr("invalid type: date-time `07:32:00`, expected a string")));
}

// A key of `segments` dotted parts: "a.a.….a".
std::string dotted_key(std::size_t segments) {
  std::string key = "a";
  key.reserve(2 * segments);
  for (std::size_t index = 1; index < segments; ++index) key += ".a";
  return key;
}

TEST(FileConfig, RefusesDeepNestingAtItsPlace) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      // 256 levels are read (and then refused as no member).
      {dotted_key(256) + " = 1", "unknown field `a`"},
      {"[" + dotted_key(256) + "]", "unknown field `a`"},
      {"\n " + dotted_key(257) + " = 1", "TOML parse error at line 2, column 2\n  |\n2 |  a.a.a.a"},
      {dotted_key(257) + " = 1", "nesting deeper than 256"},
      {"x = 1\n[" + dotted_key(45000) + "]", "TOML parse error at line 2, column 1\n"},
      {"[[" + dotted_key(45000) + "]]", "nesting deeper than 256"},
      {dotted_key(45000) + " = 1", "nesting deeper than 256"},
      {"x = { " + dotted_key(45000) + " = 1 }", "nesting deeper than 256"},
      {dotted_key(10000) + " = 1", "nesting deeper than 256"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text.substr(0, 40));
    EXPECT_THAT(read_file_config(entry.text), FailsWith(HasSubstr(entry.message)));
  }
}

TEST(FileConfig, MasksEveryUrlPasswordInTheQuotedLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"no_proxy = [\"http://u:p1@a\", 1, \"https://v:p2@b/c\"]",
       "1 | no_proxy = [\"http://u:**@a\", 1, \"https://v:**@b/c\"]\n"},
      {"no_proxy = [1, \"x://u@h:1\", \"y://:@\", 'z://a:b:c@d@e']",
       "1 | no_proxy = [1, \"x://u@h:1\", \"y://:@\", 'z://a:*****@e']\n"},
      {"no_proxy = [1, \"s://a:b\"] # t://c:d@e", "1 | no_proxy = [1, \"s://a:b\"] # t://c:*@e\n"},
      {"no_proxy = [1, \"://:x@://:y@\"]", "1 | no_proxy = [1, \"://:*@://:*@\"]\n"},
  };
  for (const auto& [text, shown] : cases) {
    SCOPED_TRACE(text);
    EXPECT_THAT(read_file_config(text), FailsWith(HasSubstr(shown)));
  }
}

TEST(FileConfig, MasksALongLineInOnePass) {
  // A refused value on a line of 4 MiB, the size limit of the file, with a URL every few bytes
  // and no "@" among them: every one of them used to send a search back to the line's start.
  std::string urls;
  while (urls.size() < kMaxConfigFileBytes - 64) urls += "s://h:p";
  urls += "s://u:secret@h";
  const auto config = read_file_config("concurrency = \"" + urls + "\"");
  ASSERT_FALSE(config.has_value());
  // The quoted line alone: the record kit's own message repeats the value as it was written.
  const std::string& text = config.error().text();
  const std::size_t line = text.find("1 | ");
  const std::string quoted =
      line == std::string::npos ? std::string() : text.substr(line, text.find('\n', line) - line);
  EXPECT_TRUE(quoted.ends_with("s://h:ps://u:******@h\"")) << quoted.substr(0, 100);
  EXPECT_EQ(quoted.find("secret"), std::string::npos);
}

using LoadFileConfig = ::tav::testing::TempDirTest;

TEST_F(LoadFileConfig, NamesThePathFirst) {
  const auto missing = root_ / "missing.toml";
  EXPECT_THAT(load_file_config(missing),
              FailsWith(system_error_text(missing.string(), "No such file or directory", 2)));
  const auto bad = write("bad.toml", "concurrency = -1");
  EXPECT_THAT(load_file_config(bad), FailsWith(StartsWith(bad + ": TOML parse error at line 1, column 15")));
  const auto latin1 = write("latin1.toml", "desktop_user = \"J\xf6rg\"");
  EXPECT_THAT(load_file_config(latin1), FailsWith(latin1 + ": stream did not contain valid UTF-8"));
  EXPECT_THAT(load_file_config(root_), FailsWith(system_error_text(root_.string(), "Is a directory", 21, 5)));
  const auto good = write("agent.toml", "server_url = \"http://x\"\r\nconcurrency = 3\r\n");
  EXPECT_THAT(load_file_config(good), HasValue(Eq(FileConfig{.server_url = "http://x", .concurrency = 3})));
}

}  // namespace
}  // namespace tav::agent::config
