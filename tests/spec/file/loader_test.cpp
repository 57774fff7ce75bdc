/*
 * Loads documents through load_spec_file and checks the answer, which is either the path, document
 * and canonical text or a list of findings. The path is judged first, then the size and syntax of
 * the text, then its content; a failing stage hides what later ones would say. The canonical text
 * is held to the same size limit as the input. Tests of failures mostly go through findings_of,
 * where an unexpected success shows up as a wrong count.
 */
#include "spec/file/loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "spec/parse/spec_text.h"

namespace tav::spec {
namespace {

// Loads without findings, so a test that pairs it with a bad path gets findings about the path
// alone.
constexpr std::string_view kValidTest = R"(apiVersion = "v1"
kind = "Test"
metadata = { name = "login-flow", owner = "qa-web" }
spec = { timeout = "10m", script = "", browser = { startUrl = "https://shop.test/" } }
)";

// Gives an empty list when the document loads, so error() is read only on a failed load.
std::vector<Finding> findings_of(std::string_view path, std::string_view text) {
  auto loaded = load_spec_file(path, text);
  return loaded ? std::vector<Finding>{} : loaded.error();
}

TEST(SpecPath, Rules) {
  // Tells a limit in bytes from one in characters: with these the path is just over 1024 in bytes
  // but far below it in characters.
  std::string two_byte_chars;
  for (int index = 0; index < 510; ++index) two_byte_chars += "\xc3\xa9";
  const struct {
    std::string path;
    bool valid;
  } cases[] = {
      {"environment.toml", true},
      {"tests/login/test.toml", true},
      {"tests/my test: 1/Test.toml", true},
      {std::string(1019, 'a') + ".toml", true},  // 1024 bytes
      {std::string(1020, 'a') + ".toml", false},
      {two_byte_chars + ".toml", false},  // 515 characters, 1025 bytes
      {"TEST.TOML", false},
      {"test.tml", false},
      {".toml", false},
      {"/tests/a.toml", false},
      {"tests//a.toml", false},
      {"./a.toml", false},
      {"tests/../a.toml", false},
      {"tests/.hidden/a.toml", false},
      {"tests\\a.toml", false},
      {"tests/a\tb.toml", false},
      {"tests/a\nb.toml", false},
      {"tests/a\x7f.toml", false},
      {"tests/a\xc2\x85.toml", false},
      {"", false},
      {"tests/", false},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.path.substr(0, 40));
    EXPECT_EQ(spec_path_is_valid(entry.path), entry.valid);
    // Valid paths stop here. The rest expects the load to fail on the path alone, with a single
    // finding that is tied to no field.
    if (entry.valid) continue;
    const auto findings = findings_of(entry.path, kValidTest);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].code, "spec.invalid_path");
    EXPECT_THAT(findings[0].message, ::testing::StartsWith("invalid spec path \""));
    EXPECT_EQ(findings[0].field, std::nullopt);
  }
  // The raw string holds a backslash and a t, so the tab must appear escaped in the message and
  // not as a raw control character.
  EXPECT_EQ(findings_of("tests/a\tb.toml", kValidTest)[0].message, R"(invalid spec path "tests/a\tb.toml")");
}

TEST(SpecFile, LoadsADocumentWithItsPathAndCanonicalText) {
  auto loaded = load_spec_file("tests/login/test.toml", kValidTest);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded.value().path, "tests/login/test.toml");
  EXPECT_EQ(loaded.value().document.kind, SpecKind::Test);
  EXPECT_EQ(loaded.value().document.metadata.name, "login-flow");
  EXPECT_LE(loaded.value().canonical.size(), kMaxCanonicalBytes);

  // The canonical text is a document of its own that loads to the same document and text.
  auto again = load_spec_file("tests/login/test.toml", loaded.value().canonical);
  // Has to end the test on failure, because again.value() is read next.
  ASSERT_TRUE(again) << loaded.value().canonical;
  EXPECT_EQ(again.value().document, loaded.value().document);
  EXPECT_EQ(again.value().canonical, loaded.value().canonical);
}

TEST(SpecFile, TheFirstFailingStageIsTheWholeAnswer) {
  // One byte over the limit. As TOML it would be a single long comment, so its size is all there
  // is to refuse.
  const std::string huge(kMaxSpecTextBytes + 1, '#');
  // Under a valid path, an oversized text gives one syntax finding without a line.
  EXPECT_THAT(findings_of("tests/a.toml", huge),
              ::testing::ElementsAre(Finding{.code = "spec.syntax",
                                             .message = "file is 1048577 bytes, the limit is 1048576",
                                             .file = "tests/a.toml"}));
  // Under an invalid path only the path is reported.
  const auto path_only = findings_of("/a.toml", huge);
  ASSERT_EQ(path_only.size(), 1u);
  EXPECT_EQ(path_only[0].code, "spec.invalid_path");

  const auto syntax = findings_of("tests/a.toml", "a = 1\nb = 2\nc = \n");
  ASSERT_EQ(syntax.size(), 1u);
  EXPECT_EQ(syntax[0].line, 3u);
  EXPECT_THAT(format_finding(syntax[0]), ::testing::StartsWith("line 3: "));
}

TEST(SpecFile, CanonicalTextHasTheSameSizeLimit) {
  // Double quotes stand bare in literal strings and escaped in the canonical basic strings, so the
  // canonical text is about twice the size of the document.
  std::string text =
      "apiVersion = 'v1'\nkind = 'Environment'\nmetadata = { name = 'prod', owner = 'qa' }\n[spec.values]\n";
  // Three values hold kMaxSpecStringBytes quotes and the last holds 250000. A quote takes one byte
  // here and two once escaped, so the last value alone grows from 250000 to 500000 bytes.
  for (int index = 0; index < 4; ++index) {
    text += fmt::format("v{} = '{}'\n", index, std::string(index < 3 ? kMaxSpecStringBytes : 250000, '"'));
  }
  // Guards the setup: if the text itself were over the limit, the finding would come from the
  // check of the input and not from that of the canonical text.
  ASSERT_LE(text.size(), kMaxSpecTextBytes);
  const auto findings = findings_of("environments/prod.toml", text);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].code, "spec.syntax");
  // The number is checked by hand: POSIX regular expressions (GoogleTest on Linux) and GoogleTest's
  // own simple ones (on Windows) share no form for a digit.
  const std::string_view message = findings[0].message;
  constexpr std::string_view kSizeStart = "file is ";
  constexpr std::string_view kSizeEnd = " bytes in canonical form, the limit is 1048576";
  // The number is cut out by the lengths of these two ends, so a message of another shape must end
  // the test here.
  ASSERT_TRUE(message.starts_with(kSizeStart) && message.ends_with(kSizeEnd)) << message;
  const std::string_view size =
      message.substr(kSizeStart.size(), message.size() - kSizeStart.size() - kSizeEnd.size());
  // std::all_of holds for an empty range and std::stoull throws on an empty string, so emptiness
  // is ruled out first.
  ASSERT_FALSE(size.empty());
  EXPECT_TRUE(std::all_of(size.begin(), size.end(), [](char c) { return c >= '0' && c <= '9'; })) << message;
  EXPECT_GT(std::stoull(std::string(size)), kMaxSpecTextBytes) << message;
  EXPECT_EQ(findings[0].line, std::nullopt);
}

TEST(SpecFile, EqualMessagesKeepTheValidatorsOrder) {
  // The same import twice: two findings with equal code and message, none merged.
  const auto findings = findings_of("tests/a.toml", R"(apiVersion = "v1"
kind = "Test"
metadata = { name = "login-flow", owner = "qa-web" }
[spec]
timeout = "10m"
script = ""
imports = ["Zed", "Common", "Zed"]
browser = { startUrl = "https://shop.test/" }
)");
  // The list reads Zed, Common, Zed, but the finding for Common comes first and the two for Zed
  // follow it.
  ASSERT_EQ(findings.size(), 3u);
  EXPECT_EQ(findings[0].message, R"(invalid TestModule name "Common")");
  EXPECT_EQ(findings[1], findings[2]);
  EXPECT_EQ(findings[1].message, R"(invalid TestModule name "Zed")");
}

TEST(SpecFile, HostileTextsGiveFindings) {
  // Long runs of brackets would exhaust the stack of a parser that recursed once per bracket. The
  // text with a zero byte passes its length, 5 + 1 + 5 = 11, because the string would otherwise
  // end at that byte.
  const std::vector<std::string> texts = {
      std::string(500000, '['),
      "a = " + std::string(300000, '{'),
      "[" + std::string(300000, '.') + "]",
      std::string(200000, '"'),
      "a = \"\\u0000\"\nb = '''" + std::string(100000, '\'') + "'''",
      std::string("\xef\xbb\xbf") + "a = 1",
      std::string("a = 1\0b = 2", 11),
      "[[a]]\n[a]\n",
      "a.b = 1\na = 2\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 30));
    auto loaded = load_spec_file("tests/a.toml", text);
    // No code or message is fixed for these texts; a refusal just has to carry at least one
    // finding.
    ASSERT_FALSE(loaded);
    EXPECT_FALSE(loaded.error().empty());
  }
}

}  // namespace
}  // namespace tav::spec
