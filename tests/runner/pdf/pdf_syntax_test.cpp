/*
 * Checks the low-level pieces of the PDF reader directly on short byte strings: dictionary and
 * reference scanning, string and stream decoding, content operators and font mappings. Scanners
 * take text plus an offset and answer with an offset or a value, and std::nullopt stands for input
 * they refuse. Stream decoding draws on a DecodeBudget, and content and CMap parsing on a
 * WorkBudget, so calls that share a budget also share what is left of it.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/pdf/internal/content.h"
#include "runner/pdf/internal/fonts.h"
#include "runner/pdf/internal/syntax.h"
#include "zlib_fixture.h"

namespace tav::runner::pdf {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;

using pdf_testing::zlib_compressed;

TEST(PdfSyntax, DictionaryLookupsStayAtTheTopLevel) {
  EXPECT_EQ(dict_get("<</A <</Font 1 0 R>> /B 2>>", "Font"), std::nullopt);
  // The answer is the offset just behind the key: "/Font" fills 0 to 4, hence 5. The enclosing <<
  // >> may be missing.
  EXPECT_THAT(dict_get("/Font 5 0 R", "Font"), Optional(5U));
  // A name standing as a value counts as a key.
  EXPECT_THAT(dict_get("<</Type/Font/Subtype/Type1>>", "Font"), Optional(12U));
  EXPECT_TRUE(dict_name_is("<</Type /Page /Parent 2 0 R>>", "Type", "Page"));
  // The whole name has to match; /Pages merely starts with /Page.
  EXPECT_FALSE(dict_name_is("<</Type /Pages>>", "Type", "Page"));
  // The >> inside the string and the one closing /B do not end the outer dictionary. Its own >>
  // stands at 22 and 23, so the end is 24.
  EXPECT_THAT(dict_end("<</A (>>) /B <</C 1>> >> tail", 0), Optional(24U));
  EXPECT_EQ(dict_end("<</A <</B 1>>", 0), std::nullopt);

  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // A reference is not a number, and 4294967296, which is 2^32, is refused rather than wrapped. A
  // minus sign is read, a plus sign is not.
  for (const Case& c :
       {Case{"<</Length 120>>", 120}, Case{"<</Length 7 0 R>>", std::nullopt}, Case{"<</Length -3>>", -3},
        Case{"<</Length 4294967296>>", std::nullopt}, Case{"<</Length +3>>", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dict_int(c.text, "Length"), c.value);
  }
}

TEST(PdfSyntax, ReferencesNeedWhitespaceAfterTheirNumbers) {
  struct Case {
    std::string_view text;
    bool accepted;
  };
  // A comment may follow whitespace but cannot replace it, so "12 %c" passes and "12%c" fails.
  // 99999999999 does not fit a 32-bit object number.
  for (const Case& c :
       {Case{"12 0 R", true}, Case{"12 0 R]", true}, Case{"12 0 R/Next", true}, Case{"12 %c\n0 R", true},
        Case{"12 0 RX", false}, Case{"12%c\n0 R", false}, Case{"99999999999 0 R", false}}) {
    SCOPED_TRACE(c.text);
    const auto ref = parse_ref(c.text, 0);
    EXPECT_EQ(ref.has_value(), c.accepted);
    if (ref) {
      EXPECT_EQ(ref->first, 12U);
    }
  }
  EXPECT_THAT(dict_refs("<</Kids [3 0 R 4 0 R 5 0 R]>>", "Kids"), ElementsAre(3U, 4U, 5U));
  // F2 is left out because its value is a name, not a reference.
  EXPECT_THAT(dict_name_refs("<</F1 7 0 R /F2 /Helvetica /F3 9 0 R>>"),
              ElementsAre(std::pair<std::string, std::uint32_t>{"F1", 7},
                          std::pair<std::string, std::uint32_t>{"F3", 9}));
}

TEST(PdfSyntax, ReadsLiteralAndHexStrings) {
  std::size_t position = 0;
  // Balanced inner parentheses belong to the string, \101 is octal for A, and a backslash before a
  // line break drops both. The position ends up behind the closing parenthesis.
  const std::string_view literal = "(a(b)c\\)d\\101\\\ne) rest";
  EXPECT_EQ(parse_literal_string(literal, position), "a(b)c)dAe");
  EXPECT_EQ(literal.substr(position), " rest");
  // A missing last digit counts as 0, so the lone 6 becomes 0x60.
  EXPECT_THAT(parse_hex_token("<48 65 6C6C 6>"), Optional(std::string("Hell\x60")));
  EXPECT_EQ(parse_hex_token("<4G>"), std::nullopt);
  EXPECT_THAT(parse_hex_token("<>"), Optional(std::string()));
  // Only a free-standing keyword counts: the matches at 1 and 10 have a letter attached, the one
  // at 18 does not.
  EXPECT_THAT(find_endobj("xendobj 1 endobjx endobj", 0), Optional(18U));
  // D83D DE00 is a surrogate pair for U+1F600; the zero unit and the unpaired D800 are dropped.
  // The explicit length keeps the embedded zero bytes.
  EXPECT_EQ(decode_utf16be(std::string("\xD8\x3D\xDE\x00\x00\x00\xD8\x00\x00\x41", 10)), "\U0001F600A");
  EXPECT_EQ(decode_utf16be("\xE9"), "\u00E9");
}

TEST(PdfSyntax, DecodesStreamsWithinTheirLimits) {
  DecodeBudget budget;
  const std::string text = "BT (Hi) Tj ET";
  const std::string deflated = zlib_compressed(text);
  EXPECT_THAT(decode_stream("<</Filter /FlateDecode>>", deflated + "\r\n", budget), Optional(text));
  // Without the zlib header and trailer the data is read again as raw deflate.
  EXPECT_THAT(decode_stream("<</Filter /Fl>>", deflated.substr(2, deflated.size() - 6), budget),
              Optional(text));
  // Filters run in array order: the hex digits are undone first, then the result is inflated.
  EXPECT_THAT(decode_stream(
                  "<</Filter [/ASCIIHexDecode /FlateDecode]>>",
                  [&] {
                    std::string hex;
                    for (const unsigned char byte : deflated) hex += fmt::format("{:02X} ", byte);
                    return hex + ">";
                  }(),
                  budget),
              Optional(text));
  EXPECT_EQ(decode_stream("<</Filter /DCTDecode>>", "\xFF\xD8", budget), std::nullopt);
  EXPECT_THAT(decode_stream("<<>>", "plain\n", budget), Optional(std::string("plain")));
  // Unfiltered data over the limit is refused outright, whereas inflated data is cut to it.
  EXPECT_EQ(decode_stream("<<>>", std::string(kMaxStreamBytes + 1, 'x'), budget), std::nullopt);

  // A stream that inflates past 4 MiB keeps its first 4 MiB; past 16 MiB a document inflates nothing more.
  const std::string bomb = zlib_compressed(std::string(kMaxStreamBytes + 1000, 'a'));
  // A fresh budget, so that the streams decoded above do not count: four results of 4 MiB use up
  // exactly 16 MiB.
  DecodeBudget document;
  for (int stream = 0; stream < 4; ++stream) {
    const auto data = decode_stream("<</Filter /FlateDecode>>", bomb, document);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->size(), kMaxStreamBytes);
  }
  EXPECT_EQ(decode_stream("<</Filter /FlateDecode>>", deflated, document), std::nullopt);
}

TEST(PdfContent, InterpretsTextOperators) {
  struct Case {
    const char* content;
    const char* text;
  };
  // In TJ, -20 is mere kerning while -250 makes a space. A vertical move of 14 starts a new line,
  // one of 0.05 does not. Text outside BT and ET is ignored, as is the string in the deeply nested
  // array.
  const Case cases[] = {
      {"BT /F1 12 Tf (Hello) Tj ET BT (World) Tj ET", "Hello\nWorld\n"},
      {"BT [(Hel) -20 (lo) -250 (World)] TJ ET", "Hello World\n"},
      {"BT (a) Tj 0 -14 Td (b) Tj 30 0 Td (c) Tj 0 0.05 Td (d) Tj ET", "a\nb cd\n"},
      {"BT 1 0 0 1 10 700 Tm (a) Tj 1 0 0 1 10 680 Tm (b) Tj 1 0 0 1 50 680 Tm (c) Tj ET", "a\nb c\n"},
      {"(Hello) Tj", ""},
      {"BT (a) Tj T* (b) ' ET", "a\nb\n"},
      {"BT <48 69> Tj ET", "Hi\n"},
      {"BT (\\223Hi\\224\\201) Tj ET", "\u201CHi\u201D\n"},
      {"BT <</MCID 0>> BDC (x) Tj EMC [[[[[[[[[(deep)]]]]]]]]] TJ ET", "x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // Each case gets its own budget, so none can starve the next.
    WorkBudget work(1000000);
    EXPECT_EQ(content_text(c.content, {}, {}, {}, 0, work), c.text);
  }
}

TEST(PdfFonts, MapsCodesThroughCMapsAndDifferences) {
  WorkBudget work(100000000);
  const ToUnicodeMap single = parse_to_unicode(
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "1 beginbfchar <0003> <0041> endbfchar",
      work);
  PdfFont font;
  font.to_unicode = std::make_shared<const ToUnicodeMap>(single);
  // Codes are two bytes wide here; 0004 has no mapping and yields nothing.
  EXPECT_EQ(decode_text(font, std::string("\x00\x03\x00\x04", 4)), "A");

  EXPECT_EQ(parse_to_unicode("beginbfrange <00> <FF> <0041> endbfrange", work).entries.size(), 256U);
  // The range spans 65536 codes, but the map stops growing at 4097 entries.
  EXPECT_EQ(parse_to_unicode("beginbfrange <0000> <FFFF> <0041> endbfrange", work).entries.size(), 4097U);
  // The unreadable <zz> still uses up code 11, so 12 keeps the third element, Z. The fourth lies
  // beyond the range and is ignored.
  const ToUnicodeMap array =
      parse_to_unicode("beginbfrange <10> <12> [<0058> <zz> <005A> <0057>] endbfrange", work);
  EXPECT_THAT(array.entries, ElementsAre(std::pair<const std::string, std::string>{"\x10", "X"},
                                         std::pair<const std::string, std::string>{"\x12", "Z"}));

  ObjectTable objects;
  const PdfFont differences =
      read_font("<</Type /Font /Encoding <</Differences [65 /B /C 300 /A]>>>>", objects, {});
  // Numbering starts at 65, so A becomes B and B becomes C; D has no difference and stays itself.
  EXPECT_EQ(decode_text(differences, "ABD"), "BCD");
  EXPECT_EQ(decode_text(differences, std::string("\xFE\xFF\x00\x41", 4)),
            "A");  // UTF-16 wins over the differences
  // The result is the straight apostrophe, not the curly U+2019.
  EXPECT_EQ(glyph_code_point("quoteright"), U'\'');
  EXPECT_EQ(glyph_code_point("unknownglyph"), std::nullopt);
}

}  // namespace
}  // namespace tav::runner::pdf
