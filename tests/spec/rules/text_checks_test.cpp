/*
 * Pins down, through tables of inputs and expected results, how the text rules judge names, pull
 * the host out of a URL and print findings. The file name check gives back either nothing or a
 * complete message, so its tables also show which rule speaks when a name breaks several. The
 * name, slug and label checks answer yes or no, and multi-byte inputs at the length limits prove
 * that file names and label values are measured in characters, not bytes.
 */
#include "spec/rules/text_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/quote.h"
#include "spec/rules/finding.h"
#include "spec/rules/names.h"

namespace tav::spec {
namespace {

// A name that breaks two rules gets a single message, so the order of the rules matters: "nul" is
// reported for its missing extension, not as a device name. The limit is inclusive: 124 letters
// plus ".csv" make 128 characters and pass, 125 make 129 and fail.
TEST(TextChecks, FileNames) {
  const std::string three_bytes = "\xe2\x82\xac";  // €
  std::string hundred_chars;
  for (int index = 0; index < 99; ++index) hundred_chars += three_bytes;
  // Byte offset 3 is the end of the first three-byte sign, so the dot splits no character. It also
  // supplies the extension without which the name would be refused.
  hundred_chars.insert(3, ".");
  const struct {
    std::string name;
    std::string message;  // empty: accepted
  } cases[] = {
      {std::string(124, 'a') + ".csv", ""},
      {hundred_chars, ""},  // 100 characters, 298 bytes
      {"my orders.csv", ""},
      {"a.b.c", ""},
      {"Caf\xc3\xa9.txt", ""},
      {"", R"(file name "" is not 1 to 128 characters)"},
      {std::string(125, 'a') + ".csv",
       "file name \"" + std::string(125, 'a') + ".csv\" is not 1 to 128 characters"},
      // Too long wins over every other rule.
      {std::string(129, ':'), "file name \"" + std::string(129, ':') + "\" is not 1 to 128 characters"},
      {"a:b.csv", R"(file name "a:b.csv" has ':', which a file name cannot have)"},
      {"a\tb.csv", R"(file name "a\tb.csv" has '\t', which a file name cannot have)"},
      {"a\\b.csv", R"(file name "a\\b.csv" has '\\', which a file name cannot have)"},
      {"a\"b.csv", R"(file name "a\"b.csv" has '"', which a file name cannot have)"},
      {"a\x7f.csv", R"(file name "a\u{7f}.csv" has '\u{7f}', which a file name cannot have)"},
      {"a\xc2\x85.csv", R"(file name "a\u{85}.csv" has '\u{85}', which a file name cannot have)"},
      {".env.csv", R"(file name ".env.csv" starts or ends with a dot or space)"},
      {"orders.csv ", R"(file name "orders.csv " starts or ends with a dot or space)"},
      {"orders", R"(file name "orders" has no extension (orders.csv, logo.png))"},
      {"nul", R"(file name "nul" has no extension (orders.csv, logo.png))"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    // Acceptance is folded into the empty string, so one comparison serves accepted and refused
    // names.
    EXPECT_EQ(check_file_name(entry.name).value_or(""), entry.message);
  }
}

// The part before the first dot decides, whatever its case: "aux.tar.gz" is refused while "a.nul"
// passes. A space before that dot does not hide the device name, and superscript digits count like
// plain ones.
TEST(TextChecks, WindowsDeviceNamesAreRefused) {
  for (std::string_view name :
       {"nul.txt", "NUL.txt", "con.csv", "Prn.pdf", "aux.tar.gz", "com1.log", "COM9.x", "lpt0.x", "LPT5.csv",
        "nul .txt", "com\xc2\xb9.txt", "lpt\xc2\xb3.txt", "conin$.txt", "CONOUT$.log"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(check_file_name(name).value_or(""),
              "file name " + text::quoted(name) +
                  " is reserved on Windows (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9)");
  }
  // Near misses: the whole part before the dot must be a device name, so "com10" and a bare "com"
  // pass. The literal with the superscript one is cut in two because its hex escape would
  // otherwise swallow the 0 that follows.
  for (std::string_view name :
       {"null.txt", "console.txt", "com10.txt", "com.txt", "lpt.txt", "auxiliary.csv", "my-nul.txt",
        "com\xc2\xb9"
        "0.txt",
        "a.nul"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(check_file_name(name), std::nullopt);
  }
}

// The host starts after the last at sign, ends at the first slash, question mark or hash, and
// loses port and brackets but keeps its case. Without a scheme the text comes back whole, port
// included.
TEST(TextChecks, UrlHostPart) {
  const struct {
    std::string_view text;
    std::string_view host;
  } cases[] = {
      {"https://user:pw@Shop.Test:8443/a/b?q=1#f", "Shop.Test"},
      {"http://[::1]:8080/x", "::1"},
      {"http://[::1", "::1"},
      {"shop.test:8080", "shop.test:8080"},
      {"https://", ""},
      {"https://user@", ""},
      {"https://a@b@c.test/", "c.test"},
      {"https://host?x=a/b", "host"},
      {"ftp://files.test#x", "files.test"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text);
    EXPECT_EQ(url_host_part(entry.text), entry.host);
  }
}

TEST(TextChecks, PlainSegmentsAndNames) {
  const std::vector<std::string_view> plain = {"main", "eu_west_1", "2024"};
  EXPECT_TRUE(all_plain_segments(plain));
  EXPECT_TRUE(all_plain_segments({}));
  for (std::string_view segment : {"", "EU", "eu-west", "a.b", "caf\xc3\xa9"}) {
    SCOPED_TRACE(segment);
    // The faulty segment stands second, so a check that looked only at the first one would be
    // caught.
    const std::vector<std::string_view> one = {"main", segment};
    EXPECT_FALSE(all_plain_segments(one));
  }

  EXPECT_TRUE(is_team_slug("team-"));
  EXPECT_TRUE(is_team_slug("0team"));
  // 63 characters is the longest slug; the 64 below are one too many.
  EXPECT_TRUE(is_team_slug(std::string(63, 'a')));
  for (std::string_view slug : {"-team", "Team", "", "te_am"}) EXPECT_FALSE(is_team_slug(slug)) << slug;
  EXPECT_FALSE(is_team_slug(std::string(64, 'a')));

  EXPECT_TRUE(is_secret_name("API_TOKEN"));
  EXPECT_FALSE(is_secret_name("api-token"));
  EXPECT_FALSE(is_secret_name(""));

  std::string two_byte_chars;
  // 256 characters of two bytes each are 512 bytes and still pass; one more character makes 257
  // and fails.
  for (int index = 0; index < 256; ++index) two_byte_chars += "\xc3\xa9";
  EXPECT_TRUE(is_label_value(two_byte_chars));
  EXPECT_FALSE(is_label_value(two_byte_chars + "a"));
  EXPECT_TRUE(is_label_value(""));
  // The literal is cut in two so that the b is not read as a further digit of the hex escape.
  EXPECT_TRUE(
      is_label_value("a\xc2\xa0"
                     "b"));  // no-break space
  for (std::string_view value : {"a\tb", "a\x7f", "a\xc2\x85"}) EXPECT_FALSE(is_label_value(value)) << value;
}

TEST(Findings, PrintedLines) {
  // The line number becomes a prefix and the field a suffix, each left out when unset. Code and
  // file are not printed.
  const std::vector<Finding> findings = {
      {.code = "spec.syntax", .message = "expected value", .file = "tests/a.toml", .line = 4},
      {.code = "spec.invalid_name", .message = "invalid Test name \"X\"", .field = "metadata.name"},
      {.code = "spec.wrong_directory", .message = "a Test must live under tests/"},
      {.code = "c", .message = "m", .field = "f", .line = 1},
  };
  EXPECT_EQ(format_findings(findings), (std::vector<std::string>{
                                           "line 4: expected value",
                                           "invalid Test name \"X\" (metadata.name)",
                                           "a Test must live under tests/",
                                           "line 1: m (f)",
                                       }));
  EXPECT_TRUE(format_findings({}).empty());
}

}  // namespace
}  // namespace tav::spec
