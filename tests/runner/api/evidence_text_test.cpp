#include "runner/api/evidence_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/encoding.h"
#include "base/json/value.h"

namespace tav::runner::api {
namespace {

using Secrets = std::map<std::string, std::string>;

std::string mask_secrets(const Secrets& secrets, std::string_view text) {
  return SecretMask(secrets).mask(text);
}

TEST(ClipText, KeepsAtMost1024BytesEndingInAnEllipsis) {
  const std::string ellipsis = "\u2026";
  struct Case {
    std::string name;
    std::string text;
    std::string clipped;
  };
  const Case cases[] = {
      {"exactly the limit", std::string(1024, 'a'), std::string(1024, 'a')},
      {"one byte over", std::string(1025, 'a'), std::string(1021, 'a') + ellipsis},
      // Byte 1021 falls inside the two-byte character that starts at byte 1020.
      {"cut inside a character", std::string(1020, 'a') + "\xc3\xa9" + std::string(10, 'b'),
       std::string(1020, 'a') + ellipsis},
      {"character ends at the cut", std::string(1019, 'a') + "\xc3\xa9" + std::string(10, 'b'),
       std::string(1019, 'a') + "\xc3\xa9" + ellipsis},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string clipped = clip_text(c.text);
    EXPECT_EQ(clipped, c.clipped);
    EXPECT_LE(clipped.size(), kClipBytes);
  }
}

TEST(KeepScriptText, CutsALongTextAfterTheMaskAndCountsWhatItLeftOut) {
  const SecretMask mask(Secrets{{"pw", "hunter2"}});
  const std::string whole(kScriptTextBytes, 'a');
  EXPECT_EQ(keep_script_text(whole, mask), whole);
  // A short text is masked too: a step's name is kept as the script gave it, with nothing after it
  // that masks it.
  EXPECT_EQ(keep_script_text("short hunter2", mask), "short <secret:pw>");
  EXPECT_EQ(keep_script_text(whole + "b", mask), whole + "\u2026 [1 more bytes of the masked text not kept]");
  // A secret across the cut is masked before it; the cut keeps a character whole.
  const std::string across = std::string(kScriptTextBytes - 3, 'a') + "hunter2" + std::string(10, 'c');
  EXPECT_EQ(keep_script_text(across, mask),
            std::string(kScriptTextBytes - 3, 'a') + "<se\u2026 [18 more bytes of the masked text not kept]");
  const std::string wide = std::string(kScriptTextBytes - 1, 'a') + "\u00e9";
  EXPECT_EQ(keep_script_text(wide, mask),
            std::string(kScriptTextBytes - 1, 'a') + "\u2026 [2 more bytes of the masked text not kept]");
}

// A text that the engine cut ends where a secret may begin, and the engine's bytes past its cut were
// never masked: they had been added into the count of the masked text's bytes not kept, which told
// the length of what they hold.
TEST(KeepScriptText, CountsOnlyTheMaskedTextsBytesOfATextThatTheEngineCut) {
  const SecretMask mask(Secrets{{"pw", "hunter2"}});
  struct Case {
    std::string name;
    std::string text;
    std::uint64_t left_out;
    std::string kept;
  };
  const std::string head(kScriptTextBytes - 6, 'a');
  const Case cases[] = {
      {"masked within the bound", "ends with hunter", 100, "ends with <secret:pw>\u2026"},
      {"at the bound", std::string(kScriptTextBytes, 'a'), 1'000'000,
       std::string(kScriptTextBytes, 'a') + "\u2026"},
      {"masked past the bound", head + "hunter", 500,
       head + "<secre\u2026 [5 more bytes of the masked text not kept]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keep_script_text(c.text, mask, c.left_out), c.kept);
  }
}

// A text over the bound that its mask brought under it had been marked as cut, with "0 more bytes
// not kept"; the count of a cut one is of the masked text's bytes, which its mark now says.
TEST(KeepScriptText, KeepsWholeATextThatTheMaskBroughtUnderTheBound) {
  const SecretMask mask(Secrets{{"k", std::string(100, 's')}});
  const std::string secret(100, 's');
  struct Case {
    std::string name;
    std::string text;
    std::string kept;
  };
  const std::string under(kScriptTextBytes - 50, 'a');
  const Case cases[] = {
      {"brought under", under + secret, under + "<secret:k>"},
      {"brought to the bound", std::string(kScriptTextBytes - 10, 'a') + secret,
       std::string(kScriptTextBytes - 10, 'a') + "<secret:k>"},
      {"still over", std::string(kScriptTextBytes, 'a') + secret,
       std::string(kScriptTextBytes, 'a') + "\u2026 [10 more bytes of the masked text not kept]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.text.size(), kScriptTextBytes);
    EXPECT_EQ(keep_script_text(c.text, mask), c.kept);
  }
}

TEST(SecretMask, ReplacesEveryOccurrenceWithItsPlaceholder) {
  // The exact forms: "hunter2 hunter" is also the long value as a page may show it.
  const SecretMask mask =
      SecretMask(Secrets{{"token", "s3cr3t"}, {"pass", "hunter2"}, {"long", "hunter2hunter"}, {"empty", ""}})
          .reading();
  struct Case {
    std::string text;
    std::string masked;
  };
  const Case cases[] = {
      {"no secret here", "no secret here"},
      {"a s3cr3t b s3cr3t", "a <secret:token> b <secret:token>"},
      {"xs3cr3ts3cr3ty", "x<secret:token><secret:token>y"},
      // One value inside a longer one: the longer occurrence is hidden whole.
      {"hunter2hunter!", "<secret:long>!"},
      // Two that overlap: the union is hidden, so nothing of the shorter one's end shows.
      {"hunter2hunter2", "<secret:long><secret:pass>"},
      {"hunter2 hunter2hunter", "<secret:pass> <secret:long>"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(mask.mask(c.text), c.masked);
  }
  const SecretMask overlapping(Secrets{{"s", "aba"}});
  // Occurrences that overlap are hidden as one.
  EXPECT_EQ(overlapping.mask("ababa"), "<secret:s>");
  EXPECT_TRUE(SecretMask(Secrets{{"empty", ""}}).empty());
}

TEST(SecretMask, MasksBeforeClippingSoNoHeadOfASecretIsLeft) {
  const std::string secret = "TOPSECRETVALUE";
  const SecretMask mask(Secrets{{"key", secret}});
  // The secret straddles byte 1021, where the clip would cut it.
  const std::string text = std::string(1015, 'a') + secret + std::string(100, 'b');
  const std::string kept = mask.mask_and_clip(text);
  EXPECT_THAT(kept, ::testing::Not(::testing::HasSubstr("TOPSEC")));
  // The clip may cut the placeholder, which tells nothing.
  EXPECT_EQ(kept, std::string(1015, 'a') + "<secre\u2026");
}

TEST(SecretMask, MasksStringsAtAnyDepthAndLeavesMemberNames) {
  const Secrets secrets{{"key", "s3cr3t"}};
  json::Value value =
      json::parse(R"({"s3cr3t":{"list":["x s3cr3t",1,true,null,{"s3cr3t-2":"s3cr3t"}]},"n":2})").value();
  SecretMask(secrets).mask_value(value, SecretMask::MemberNames::Kept);
  EXPECT_EQ(json::write_compact(value),
            R"({"n":2,"s3cr3t":{"list":["x <secret:key>",1,true,null,{"s3cr3t-2":"<secret:key>"}]}})");
}

TEST(SecretMask, MasksTheValueAndBothFormUrlencodedForms) {
  const Secrets secrets{{"pw", "a b/c"}};
  struct Case {
    std::string text;
    std::string masked;
  };
  const Case cases[] = {
      {"plain a b/c", "plain <secret:pw>"},
      {"query?p=a+b%2Fc&x=1", "query?p=<secret:pw>&x=1"},
      {"path/a%20b%2Fc/", "path/<secret:pw>/"},
      // Only "*-._" and alphanumerics stay; every other byte is written as hex, of either case.
      {"a%20b%2fc", "<secret:pw>"},
      {"a%20b%2Gc", "a%20b%2Gc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(mask_secrets(secrets, c.text), c.masked);
  }
  // Non-ASCII bytes and reserved characters are encoded byte by byte.
  EXPECT_EQ(mask_secrets(Secrets{{"u", "\xc3\xa9~*"}}, "x=%C3%A9%7E* y=\xc3\xa9~*"),
            "x=<secret:u> y=<secret:u>");
}

TEST(SecretMask, MasksTheJsonBase64AndUrlFormsOfASecret) {
  // A quote, a backslash's neighbours "&+/", a space and a non-ASCII letter: every encoding writes
  // this value differently. Its base64 happens to use neither "+" nor "/"; the token's does.
  const SecretMask mask(Secrets{{"pw", "Zq7Wv xK&+/\"\u00e9"}, {"tok", "p?>~x?>"}, {"short", "abc"}});
  struct Case {
    const char* what;
    std::string text;
    std::string masked;
  };
  const Case cases[] = {
      {"JSON.stringify", R"(title "Zq7Wv xK&+/\"é")", R"(title "<secret:pw>")"},
      {"JSON text inside a JSON record", R"({"a":"\"Zq7Wv xK&+/\\\"é\""})", R"({"a":"\"<secret:pw>\""})"},
      {"btoa, of the Latin-1 bytes", "t=WnE3V3YgeEsmKy8i6Q==;", "t=<secret:pw>;"},
      {"base64 of the UTF-8 bytes", "t=WnE3V3YgeEsmKy8iw6k=;", "t=<secret:pw>;"},
      // "ada:" + value + ":x": the value begins one byte into a 3-byte group. The characters that
      // also carry bits of "ada:" or ":x" stay.
      {"inside a Basic credential", "Basic YWRhOlpxN1d2IHhLJisvIsOpOng=", "Basic YWRhOl<secret:pw>Ong="},
      {"two bytes into a group", "YTpacTdXdiB4SyYrLyLDqTp4", "YTp<secret:pw>Tp4"},
      {"URL-safe base64", "cD8-fng_Pg== cD8-fng_Pg cD8+fng/Pg", "<secret:tok> <secret:tok> <secret:tok>"},
      {"encodeURIComponent", "?p=Zq7Wv%20xK%26%2B%2F%22%C3%A9", "?p=<secret:pw>"},
      {"typed into a URL's query", "?p=Zq7Wv%20xK&+/%22%C3%A9&q", "?p=<secret:pw>&q"},
      {"JSON text in a URL's query", "?p=Zq7Wv%20xK&+/\\%22%C3%A9", "?p=<secret:pw>"},
      {"JSON text form-urlencoded", "p=Zq7Wv+xK%26%2B%2F%5C%22%C3%A9", "p=<secret:pw>"},
      // A page's title while it loads is its URL as the browser shows it, some escapes decoded.
      {"encodeURIComponent, as a browser shows it", "127.0.0.1/w?p=Zq7Wv xK%26%2B%2F\"\u00e9&q",
       "127.0.0.1/w?p=<secret:pw>&q"},
      // A browser writes `"*/:<>?\|` as "_" into a download's name.
      {"a download's name", "01-Zq7Wv xK&+__\u00e9 _Zq7Wv xK&+___\u00e9_.bin",
       "01-<secret:pw> _<secret:pw>_.bin"},
      // A value of three bytes is masked as it is, not in its encoded forms.
      {"a short value", "abc YWJj", "<secret:short> YWJj"},
      {"a piece of a value", "Zq7Wv xK WnE3V3Yge", "Zq7Wv xK WnE3V3Yge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mask.mask(c.text), c.masked);
  }
  // JSON.stringify writes control characters as escapes of lower-case hex.
  EXPECT_EQ(mask_secrets(Secrets{{"k", "a\tb\x01z"}}, R"(["a\tb\u0001z"])"), R"(["<secret:k>"])");
}

// A page that echoed a typed secret leaked it in the clear in forms that other writers and encoders
// give it: "\u" escapes of its non-ASCII characters, of its HTML-sensitive ones or of every
// character, percent-encoding with lower-case hex, and percent-encoding applied twice.
TEST(SecretMask, MasksTheUnicodeEscapedAndOtherPercentEncodedForms) {
  const SecretMask mask(
      Secrets{{"pw", "Zq7Wv xK&+/\"\u00e9"}, {"tok", "p?>~x?>"}, {"wide", "k\U0001F600ey1"}});
  struct Case {
    const char* what;
    std::string text;
    std::string masked;
  };
  const Case cases[] = {
      {"non-ASCII escaped", R"({"p":"Zq7Wv xK&+/\"\u00e9"})", R"({"p":"<secret:pw>"})"},
      {"non-ASCII escaped, upper-case hex", R"({"p":"Zq7Wv xK&+/\"\u00E9"})", R"({"p":"<secret:pw>"})"},
      {"HTML-sensitive escaped", R"({"p":"Zq7Wv xK\u0026+/\"é"})", R"({"p":"<secret:pw>"})"},
      {"both escaped", R"({"p":"Zq7Wv xK\u0026+/\"\u00e9"})", R"({"p":"<secret:pw>"})"},
      {"a greater-than sign escaped", R"(["p?\u003e~x?\u003e"])", R"(["<secret:tok>"])"},
      {"every character escaped",
       R"(["\u005a\u0071\u0037\u0057\u0076\u0020\u0078\u004b\u0026\u002b\u002f\u0022\u00e9"])",
       R"(["<secret:pw>"])"},
      {"beyond U+FFFF, as a surrogate pair", R"(["k\ud83d\ude00ey1"])", R"(["<secret:wide>"])"},
      {"encodeURIComponent, lower-case hex", "?p=Zq7Wv%20xK%26%2b%2f%22%c3%a9&q", "?p=<secret:pw>&q"},
      {"form-urlencoded, lower-case hex", "p=Zq7Wv+xK%26%2b%2f%22%c3%a9", "p=<secret:pw>"},
      {"encodeURIComponent twice", "?p=Zq7Wv%2520xK%2526%252B%252F%2522%25C3%25A9", "?p=<secret:pw>"},
      {"twice, lower-case hex", "?p=Zq7Wv%2520xK%2526%252b%252f%2522%25c3%25a9", "?p=<secret:pw>"},
      {"twice, a URL's query", "?r=%3Fp%3DZq7Wv%2520xK%26%2B%2F%2522%25C3%25A9", "?r=%3Fp%3D<secret:pw>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mask.mask(c.text), c.masked);
  }
}

// The "\u" forms leaked once they were carried further: a page that showed JSON holding the escaped
// value, stringified once more into the output and the snapshots ("\\u00e9"), and a URL that carried
// it ("%5Cu00e9" in the network log).
TEST(SecretMask, MasksTheUnicodeEscapedFormsInsideAnotherJsonTextAndInAUrl) {
  const SecretMask mask(Secrets{{"pw", "Zq7Wv xK&+/\"\u00e9"}, {"tok", "p?>~x?>"}});
  struct Case {
    const char* what;
    std::string text;
    std::string masked;
  };
  const Case cases[] = {
      {"non-ASCII escaped, in another JSON text", R"({"a":"{\"p\":\"Zq7Wv xK&+/\\\"\\u00e9\"}"})",
       R"({"a":"{\"p\":\"<secret:pw>\"}"})"},
      {"upper-case hex, in another JSON text", R"(["Zq7Wv xK&+/\\\"\\u00E9"])", R"(["<secret:pw>"])"},
      {"HTML-sensitive escaped, in another JSON text", R"(["Zq7Wv xK\\u0026+/\\\"é"])", R"(["<secret:pw>"])"},
      {"every character escaped, in another JSON text",
       R"(["\\u0070\\u003f\\u003e\\u007e\\u0078\\u003f\\u003e"])", R"(["<secret:tok>"])"},
      {"non-ASCII escaped, encodeURIComponent", "?q=Zq7Wv%20xK%26%2B%2F%5C%22%5Cu00e9&r", "?q=<secret:pw>&r"},
      {"non-ASCII escaped, encodeURIComponent, lower-case hex", "?q=Zq7Wv%20xK%26%2b%2f%5c%22%5cu00e9",
       "?q=<secret:pw>"},
      {"HTML-sensitive escaped, form-urlencoded", "q=Zq7Wv+xK%5Cu0026%2B%2F%5C%22%C3%A9", "q=<secret:pw>"},
      {"HTML-sensitive escaped, typed into a URL's query", "?q=Zq7Wv%20xK\\u0026+/\\%22%C3%A9",
       "?q=<secret:pw>"},
      {"every character escaped, form-urlencoded",
       "q=%5Cu0070%5Cu003f%5Cu003e%5Cu007e%5Cu0078%5Cu003f%5Cu003e", "q=<secret:tok>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mask.mask(c.text), c.masked);
  }
}

// A long secret's forms are made again from the value only where a text holds their beginning: each
// form is still masked whole, and a text that holds a form's beginning but not all of it is left.
TEST(SecretMask, MasksALongSecretInEachFormAndLeavesItsBeginningAlone) {
  std::string secret = "-----BEGIN KEY-----\n";
  for (int line = 0; line < 40; ++line)
    secret += "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC+/" + std::to_string(line) + "=\n";
  secret += "\u00e9<&>";
  const SecretMask mask(Secrets{{"key", secret}});
  const std::string json = json::write_compact(json::Value(secret));
  const std::string json_twice = json::write_compact(json::Value(json));
  struct Case {
    const char* what;
    std::string text;
    std::string masked;
  };
  const Case cases[] = {
      {"as it is", "a " + secret + " b", "a <secret:key> b"},
      {"twice", secret + secret, "<secret:key><secret:key>"},
      {"JSON text", "{\"k\":" + json + "}", "{\"k\":\"<secret:key>\"}"},
      {"JSON text in another JSON text", "[" + json_twice + "]", "[\"\\\"<secret:key>\\\"\"]"},
      {"base64", "b=" + base64_encode(secret) + ";", "b=<secret:key>;"},
      {"its beginning", "a " + secret.substr(0, secret.size() - 1) + " b",
       "a " + secret.substr(0, secret.size() - 1) + " b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mask.mask(c.text), c.masked);
  }
}

// The masking of a text is linear in its size whatever the text holds: a text made to look like
// the beginning of a secret over and over costs no more steps per byte for a long secret than for a
// short one, and twice the text costs twice the steps.
TEST(SecretMask, TakesStepsInProportionToTheTextWhateverTheSecretsLength) {
  const auto work_for = [](const std::string& secret, std::size_t text_bytes) {
    const SecretMask mask(Secrets{{"s", secret}});
    // Each stretch of the secret's head but its last letter: a plain search compares the whole head
    // at each byte.
    const std::string head = secret.substr(0, secret.size() - 1);
    std::string text;
    while (text.size() < text_bytes) text += head;
    std::size_t work = 0;
    EXPECT_EQ(mask.mask_counting_for_test(text, work), text);
    return work;
  };
  const std::string short_secret = std::string(8, 'a') + "Z";
  const std::string long_secret = std::string(400, 'a') + "Z";
  const std::size_t short_work = work_for(short_secret, 256 * 1024);
  const std::size_t long_work = work_for(long_secret, 256 * 1024);
  EXPECT_LE(long_work, short_work * 3 / 2) << short_work;
  EXPECT_LE(work_for(long_secret, 512 * 1024), long_work * 21 / 10);
}

// A page cuts the texts it answers (an element's description at 200 characters, its text at
// 65,536) before the mask sees them: a secret that straddles the cut left its head in the clear,
// and a secret longer than the cut came back as its beginning. The end of a cut text that could
// begin a form of a secret is masked; a text that was not cut is masked as before.
TEST(SecretMask, MasksTheEndOfACutTextThatCouldBeginASecret) {
  const std::string token = "Zq7Wm2XkP4vR9sT1";
  // Longer than the head that a mask keeps of a form (256 bytes), with no repeats to match twice.
  std::string key;
  for (int line = 0; key.size() < 1000; ++line) key += "line" + std::to_string(line) + "-Kq8;";
  const SecretMask mask(Secrets{{"token", token}, {"pw", "a b/c&d"}, {"key", key}});
  struct Case {
    const char* what;
    std::string text;
    TextEnd end;
    std::string masked;
    TextStart start = TextStart::Whole;
  };
  const Case cases[] = {
      {"a whole text keeps a head", "id " + token.substr(0, 8), TextEnd::Whole, "id " + token.substr(0, 8)},
      {"its head", "id " + token.substr(0, 8), TextEnd::Cut, "id <secret:token>"},
      {"its first six characters", "id Zq7Wm2", TextEnd::Cut, "id <secret:token>"},
      {"all of it at the end", "id " + token, TextEnd::Cut, "id <secret:token>"},
      {"an occurrence, then a head", token + " and " + token.substr(0, 6), TextEnd::Cut,
       "<secret:token> and <secret:token>"},
      {"an end that goes another way", "id Zq7X", TextEnd::Cut, "id Zq7X"},
      {"a text shorter than the secret", token.substr(0, 6), TextEnd::Cut, "<secret:token>"},
      {"the head of an encoded form", "?q=a+b%2Fc%26", TextEnd::Cut, "?q=<secret:pw>"},
      // Five characters of the secret and half of an escape: no more than five show.
      {"five characters of an encoded form", "?q=a+b%2Fc%2", TextEnd::Cut, "?q=a+b%2Fc%2"},
      {"the head of a long form", "see " + key.substr(0, 100), TextEnd::Cut, "see <secret:key>"},
      // The text is shorter than the form: the form is not made, its head of 256 bytes decides.
      {"a long form beyond its head", "see " + key.substr(0, 600), TextEnd::Cut, "see <secret:key>"},
      {"a long form beyond its head, whole", "see " + key.substr(0, 600), TextEnd::Whole,
       "see " + key.substr(0, 600)},
      {"a text longer than the long form", std::string(2000, '.') + key.substr(0, 700), TextEnd::Cut,
       std::string(2000, '.') + "<secret:key>"},
      {"a secret longer than the text", key.substr(0, 900), TextEnd::Cut, "<secret:key>"},
      // A text cut at both ends may lie wholly inside a secret longer than itself: it is its
      // placeholder. Cut at its end only, it holds a secret's head and no piece of its middle.
      {"a middle piece", key.substr(300, 400), TextEnd::Cut, "<secret:key>", TextStart::Cut},
      {"a short middle piece", key.substr(500, 6), TextEnd::Cut, "<secret:key>", TextStart::Cut},
      {"the secret's end", key.substr(600), TextEnd::Cut, "<secret:key>", TextStart::Cut},
      {"a middle piece of a short secret", token.substr(2, 8), TextEnd::Cut, "<secret:token>",
       TextStart::Cut},
      {"a middle piece cut at its end only", token.substr(2, 8), TextEnd::Cut, token.substr(2, 8)},
      {"a middle piece, whole", key.substr(300, 400), TextEnd::Whole, key.substr(300, 400)},
      {"a piece with more after it", key.substr(300, 400) + "!", TextEnd::Cut, key.substr(300, 400) + "!",
       TextStart::Cut},
      {"empty", "", TextEnd::Cut, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mask.mask(c.text, c.end, c.start), c.masked);
  }
}

// The browser shortens a string of a console preview in the middle (its first 50 characters, "…",
// its last 49) and a description at its end: a secret across the cut showed its head before the
// mark and its tail after it. Each piece is masked as cut where the cut is; a secret wholly before
// the cut is masked as before.
TEST(SecretMask, MasksBothSidesOfACutInTheMiddle) {
  const std::string token = "Zq7Wm2XkP4vR9sT1";
  std::string key;
  for (int line = 0; key.size() < 1000; ++line) key += "line" + std::to_string(line) + "-Kq8;";
  const SecretMask mask(Secrets{{"token", token}, {"pw", "a b/c&d"}, {"key", key}});
  const std::string mark = "\u2026";
  const auto middle = [&](const std::string& head, const std::string& tail) {
    return CutText{.text = head + mark + tail,
                   .cuts = {TextCut{.at = head.size(), .mark_bytes = mark.size()}}};
  };
  struct Case {
    const char* what;
    CutText text;
    std::string masked;
  };
  // Dots around the secret: no form of these secrets begins or ends with one.
  const Case cases[] = {
      {"the head before the cut", middle("ab " + token.substr(0, 6), "..."),
       "ab <secret:token>" + mark + "..."},
      {"the tail after the cut", middle("...", token.substr(6) + " cd"), "..." + mark + "<secret:token> cd"},
      {"both", middle("ab " + token.substr(0, 10), token.substr(1) + " cd"),
       "ab <secret:token>" + mark + "<secret:token> cd"},
      {"its last six characters", middle("...", "vR9sT1 cd"), "..." + mark + "<secret:token> cd"},
      {"a start that ends no form", middle("...", ". cd"), "..." + mark + ". cd"},
      {"the whole secret before the cut", middle("ab " + token + " .", ".."),
       "ab <secret:token> ." + mark + ".."},
      // The longest end that it shows decides, not the longest form.
      {"the end of an encoded form", middle("?q=a", "%20b%2Fc%26d&x=1"),
       "?q=<secret:pw>" + mark + "<secret:pw>&x=1"},
      {"a secret longer than the cut", middle("s " + key.substr(0, 48), key.substr(key.size() - 49)),
       "s <secret:key>" + mark + "<secret:key>"},
      // Shorter than the form: its tail of 256 bytes decides.
      {"a long form's end beyond its tail", middle(".", key.substr(200) + " end"),
       "." + mark + "<secret:key> end"},
      {"a text longer than the long form", middle(".", key.substr(100) + std::string(2000, '.')),
       "." + mark + "<secret:key>" + std::string(2000, '.')},
      {"a cut at the end only",
       CutText{.text = "ab " + token.substr(0, 7) + mark,
               .cuts = {TextCut{.at = 10, .mark_bytes = mark.size()}}},
       "ab <secret:token>" + mark},
      {"cuts out of order mask the text whole",
       CutText{.text = "ab " + token.substr(0, 7),
               .cuts = {TextCut{.at = 9, .mark_bytes = 0}, TextCut{.at = 4}}},
       "ab " + token.substr(0, 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mask.mask(c.text), c.masked);
  }
  EXPECT_EQ(mask.mask(token.substr(9) + " .", TextEnd::Whole, TextStart::Cut), "<secret:token> .");
  EXPECT_EQ(mask.mask(token.substr(9) + " ."), token.substr(9) + " .");
}

// Where the browser's preview of a text is cut: at 100 UTF-16 code units, with "…" at the 51st
// (the middle of a string) or the last (a description).
TEST(PreviewText, FindsTheBrowsersCut) {
  const std::string mark = "\u2026";
  const std::string wide = "\U0001F600";  // two code units
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::size_t> cuts;
  };
  const Case cases[] = {
      {"in the middle", std::string(50, 'a') + mark + std::string(49, 'b'), {50}},
      {"at the end", std::string(99, 'a') + mark, {99}},
      {"a character of two units", wide + std::string(48, 'a') + mark + std::string(49, 'b'), {52}},
      {"no mark", std::string(100, 'a'), {}},
      {"shorter", std::string(49, 'a') + mark + std::string(49, 'b'), {}},
      {"longer", std::string(50, 'a') + mark + std::string(50, 'b'), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CutText shown = preview_text(c.text);
    EXPECT_EQ(shown.text, c.text);
    std::vector<std::size_t> at;
    for (const TextCut& cut : shown.cuts) {
      at.push_back(cut.at);
      EXPECT_EQ(cut.mark_bytes, mark.size());
    }
    EXPECT_EQ(at, c.cuts);
  }
}

// A page shows a secret in forms of its own: its white space collapsed into one blank or dropped
// (a key file's lines in an element's text, a field that drops line feeds), CR LF as LF, in
// capitals (a style's text-transform), split where the browser trims a blank or joined from two
// pieces with a blank (two console arguments, a name made of two elements), and in a URL without
// its tabs and line breaks, with its backslashes as slashes or in a fragment. Each is masked as the
// secret is; a text that needs none of them is masked as before.
TEST(SecretMask, MasksTheFormsInWhichAPageShowsASecret) {
  const std::string token = "Zq7Wm2XkP4vR9sT1";
  const std::string pem =
      "-----BEGIN KEY-----\nMIIBVwIBADANBg\r\nkqhkiG9w0BAQ\tEFAASC  AT0wggE5\n-----END KEY-----";
  const SecretMask mask(Secrets{{"token", token},
                                {"pem", pem},
                                {"words", "Kd8Lq3Wn Xp5Rt7Zm"},
                                {"path", "Rk9\\Tm4\\Wq2"},
                                {"tick", "Fg6`Hj7 Kl8'"},
                                {"spaced", "Mn4 Pq5\tRs6"}});
  struct Case {
    const char* what;
    std::string text;
    TextEnd end;
    std::string masked;
  };
  const Case cases[] = {
      {"white space collapsed",
       "key: -----BEGIN KEY----- MIIBVwIBADANBg kqhkiG9w0BAQ EFAASC AT0wggE5 -----END KEY----- ok",
       TextEnd::Whole, "key: <secret:pem> ok"},
      {"line feeds dropped",
       "-----BEGIN KEY-----MIIBVwIBADANBg\rkqhkiG9w0BAQ\tEFAASC  AT0wggE5-----END KEY-----", TextEnd::Whole,
       "<secret:pem>"},
      {"CR LF as LF",
       "-----BEGIN KEY-----\nMIIBVwIBADANBg\nkqhkiG9w0BAQ\tEFAASC  AT0wggE5\n-----END KEY-----",
       TextEnd::Whole, "<secret:pem>"},
      {"collapsed and cut", "key: -----BEGIN KEY----- MIIBVwIBADANBg kqhkiG9w", TextEnd::Cut,
       "key: <secret:pem>"},
      {"in capitals", "got ZQ7WM2XKP4VR9ST1.", TextEnd::Whole, "got <secret:token>."},
      {"in lower case", "got zq7wm2xkp4vr9st1.", TextEnd::Whole, "got <secret:token>."},
      {"a blank trimmed at a split", "Kd8Lq3WnXp5Rt7Zm", TextEnd::Whole, "<secret:words>"},
      {"two pieces joined with a blank", "log Zq7Wm2Xk P4vR9sT1", TextEnd::Whole, "log <secret:token>"},
      {"backslashes as slashes in a path", "http://a.test/Rk9/Tm4/Wq2?x", TextEnd::Whole,
       "http://a.test/<secret:path>?x"},
      {"in a fragment", "http://a.test/#Fg6%60Hj7%20Kl8'", TextEnd::Whole, "http://a.test/#<secret:tick>"},
      {"a tab dropped from a URL", "http://a.test/?q=Mn4%20Pq5Rs6", TextEnd::Whole,
       "http://a.test/?q=<secret:spaced>"},
      {"a field's value cut by its bound", "Zq7Wm2XkP4", TextEnd::MayBeCut, "<secret:token>"},
      {"six bytes of a field's value", "id Zq7Wm2", TextEnd::MayBeCut, "id <secret:token>"},
      {"a field's value ending in a secret's first letters", "id Zq7", TextEnd::MayBeCut, "id Zq7"},
      {"the secret as it is", "id " + token + ".", TextEnd::Whole, "id <secret:token>."},
      {"a text with none of them", "Zq7Wm2Xk and P4vR9sT2", TextEnd::Whole, "Zq7Wm2Xk and P4vR9sT2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mask.mask(c.text, c.end), c.masked);
  }
}

// A secret split between a text and a link or a button beside it, which the page shows as one
// line, showed both halves in the snapshot: each piece is masked as cut where it meets the other.
// A field's value is a whole text here: the page's snapshot masks what its maxlength may have cut.
TEST(SecretMask, MasksASecretSplitBetweenATextAndAnElementBesideIt) {
  const std::string token = "Zq7Wm2XkP4vR9sT1";
  const SecretMask mask(Secrets{{"token", token}});
  const auto text = [](std::string name) { return json::Value{{"role", "text"}, {"name", std::move(name)}}; };
  const auto node = [](std::string role, std::string name, std::vector<json::Value> children) {
    json::Value made{{"role", std::move(role)}, {"name", std::move(name)}};
    made["children"] = json::Value::array();
    for (auto& child : children) made["children"].push_back(std::move(child));
    return made;
  };
  struct Case {
    const char* what;
    json::Value tree;
    json::Value masked;
  };
  const std::string masked = "<secret:token>";
  const Case cases[] = {
      {"a text and a link",
       node("paragraph", "",
            {text("see " + token.substr(0, 8)), node("link", token.substr(8), {text(token.substr(8))})}),
       node("paragraph", "", {text("see " + masked), node("link", masked, {text(masked)})})},
      {"a button and a text",
       node("paragraph", "", {node("button", token.substr(0, 6), {}), text(token.substr(6) + " ok")}),
       node("paragraph", "", {node("button", masked, {}), text(masked + " ok")})},
      {"a text and a link that hold no secret",
       node("paragraph", "", {text("see Zq7"), node("link", "docs", {text("docs")})}),
       node("paragraph", "", {text("see Zq7"), node("link", "docs", {text("docs")})})},
      {"two labels with their field between",
       node("group", "",
            {text(token.substr(0, 7)), node("textbox", token.substr(0, 7) + " " + token.substr(7), {}),
             text(token.substr(7))}),
       node("group", "", {text(masked), node("textbox", masked, {}), text(masked)})},
      {"a field's value", json::Value{{"role", "textbox"}, {"value", token.substr(0, 10)}},
       json::Value{{"role", "textbox"}, {"value", token.substr(0, 10)}}},
      {"a field's value as the page's snapshot masks it", json::Value{{"role", "textbox"}, {"value", masked}},
       json::Value{{"role", "textbox"}, {"value", masked}}},
      {"another node's value", json::Value{{"role", "slider"}, {"value", token.substr(0, 10)}},
       json::Value{{"role", "slider"}, {"value", token.substr(0, 10)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json::Value tree = c.tree;
    mask.mask_accessibility_tree(tree);
    EXPECT_EQ(tree, c.masked);
  }
}

// The browser cuts a target's title at 4,096 characters and the accessibility tree's strings at
// 10,000, the page a title that the agent reads at the limit it asks for, none of them saying so:
// a text long enough to have been cut there is masked as cut, a shorter one as whole.
TEST(SecretMask, MasksTheTextsThatTheBrowserMayHaveCutAsCut) {
  const std::string token = "Zq7Wm2XkP4vR9sT1";
  const std::string head = token.substr(0, 8);
  const SecretMask mask(Secrets{{"token", token}});
  EXPECT_EQ(end_at_limit(std::string(4093, 'x'), kBrowserTitleChars), TextEnd::Cut);
  EXPECT_EQ(end_at_limit(std::string(4092, 'x'), kBrowserTitleChars), TextEnd::Whole);
  const auto cut_at = [&](std::size_t limit) { return std::string(limit - head.size(), 'x') + head; };
  // What a masked text ends in, without its thousands of x's in a failure's message.
  const auto end_of = [](const json::Value& text) {
    const std::string whole = text.is_string() ? text.get<std::string>() : "(not a text)";
    return whole.size() > 30 ? whole.substr(whole.size() - 30) : whole;
  };
  const std::string masked_end = std::string(16, 'x') + "<secret:token>";
  json::Value link{{"role", "link"}, {"name", "to " + head}, {"url", cut_at(kAccessibilityTextChars)}};
  json::Value field{{"role", "textbox"},
                    {"value", cut_at(kAccessibilityTextChars)},
                    {"description", cut_at(kAccessibilityTextChars)}};
  json::Value tree{{"role", "RootWebArea"}, {"name", cut_at(kAccessibilityTextChars)}};
  tree["children"] = json::Value::array();
  tree["children"].push_back(link);
  tree["children"].push_back(field);
  json::Value location{{"url", "http://127.0.0.1/" + head}, {"title", cut_at(65536)}};
  location["pages"] = json::Value::array();
  location["pages"].push_back(json::Value{{"index", 0}, {"title", cut_at(kBrowserTitleChars)}});
  location["pages"].push_back(json::Value{{"index", 1}, {"title", "short " + head}});
  location["tree"] = tree;
  mask.mask_accessibility_tree(tree);
  EXPECT_EQ(end_of(tree["name"]), masked_end);
  EXPECT_EQ(end_of(tree["children"][0]["url"]), masked_end);
  EXPECT_EQ(end_of(tree["children"][1]["value"]), masked_end);
  // Short, or not a text that the browser cuts: whole.
  EXPECT_EQ(end_of(tree["children"][0]["name"]), "to " + head);
  EXPECT_EQ(end_of(tree["children"][1]["description"]), std::string(22, 'x') + head);
  mask.mask_page_location(location, 65536);
  EXPECT_EQ(end_of(location["title"]), masked_end);
  EXPECT_EQ(end_of(location["pages"][0]["title"]), masked_end);
  EXPECT_EQ(end_of(location["pages"][1]["title"]), "short " + head);
  EXPECT_EQ(end_of(location["url"]), "http://127.0.0.1/" + head);
  EXPECT_TRUE(location["tree"] == tree) << "the tree is masked as a page's snapshot";
}

// The browser gives a field's text in pieces of 8,192 characters, and a page may write a text in
// parts: a secret across two pieces showed its halves. Texts side by side are masked as one, and
// become one text where that masks what the pieces alone do not.
TEST(SecretMask, MasksTextsSideBySideAsOneText) {
  const std::string token = "Zq7Wm2XkP4vR9sT1";
  const SecretMask mask(Secrets{{"token", token}});
  const auto text = [](std::string name) { return json::Value{{"role", "text"}, {"name", std::move(name)}}; };
  const auto field = [](std::vector<json::Value> pieces) {
    json::Value node{{"role", "textbox"}};
    node["children"] = json::Value::array();
    for (auto& piece : pieces) node["children"].push_back(std::move(piece));
    return node;
  };
  struct Case {
    const char* what;
    json::Value tree;
    json::Value masked;
  };
  const Case cases[] = {
      {"a secret across the pieces", field({text("ab " + token.substr(0, 8)), text(token.substr(8) + " cd")}),
       field({text("ab <secret:token> cd")})},
      {"a secret in three pieces",
       field({text(token.substr(0, 5)), text(token.substr(5, 5)), text(token.substr(10))}),
       field({text("<secret:token>")})},
      {"pieces that hold no secret", field({text("ab"), text("cd")}), field({text("ab"), text("cd")})},
      {"a secret in one piece", field({text("ab " + token), text("cd")}),
       field({text("ab <secret:token>"), text("cd")})},
      {"pieces apart", json::Value{{"role", "textbox"}, {"name", token.substr(0, 8)}},
       json::Value{{"role", "textbox"}, {"name", token.substr(0, 8)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json::Value tree = c.tree;
    mask.mask_accessibility_tree(tree);
    EXPECT_EQ(tree, c.masked);
  }
}

// A text cut inside a secret longer than the text is masked without making the secret's forms (a
// secret of 1 MiB has forms of up to 18 MiB): the work is the same for a secret eight times longer.
TEST(SecretMask, MasksATextCutInsideALongSecretWithoutMakingItsForms) {
  const auto work_for = [](std::size_t secret_bytes) {
    std::string secret;
    for (int line = 0; secret.size() < secret_bytes; ++line) secret += "line" + std::to_string(line) + ";";
    const SecretMask mask(Secrets{{"s", secret}});
    std::size_t work = 0;
    EXPECT_EQ(mask.mask_counting_for_test(secret.substr(0, 64 * 1024), work, TextEnd::Cut), "<secret:s>");
    return work;
  };
  const std::size_t short_work = work_for(96 * 1024);
  EXPECT_LE(work_for(768 * 1024), short_work * 3 / 2) << short_work;
}

TEST(SecretMask, EqualValuesTakeTheFirstNameAndEmptyValuesMaskNothing) {
  EXPECT_EQ(mask_secrets(Secrets{{"b", "same"}, {"a", "same"}}, "the same"), "the <secret:a>");
  EXPECT_EQ(mask_secrets(Secrets{{"e", ""}}, "anything"), "anything");
  EXPECT_EQ(mask_secrets(Secrets{}, "anything"), "anything");
  // A prefix of a longer value: the longer one wins where it occurs, the shorter one elsewhere.
  EXPECT_EQ(mask_secrets(Secrets{{"short", "abc"}, {"whole", "abcdef"}}, "abcdef abc"),
            "<secret:whole> <secret:short>");
}

TEST(SecretMask, MasksTheTextsOfAFinishedResult) {
  RunResult result;
  result.message = "failed with pw1";
  result.output = "printed pw1\n";
  result.steps.push_back(Step{"log in pw1", 0, 0, StepOutcome::Failed, "click: pw1", 3, {}});
  result.soft_failures.push_back(SoftFailure{"soft pw1", std::nullopt, "step pw1"});
  result.evidence.push_back(
      Evidence{"snap pw1", 0, EvidenceKind::Snapshot, "application/json", "{\"v\":\"pw1\xff\"}"});
  result.evidence.push_back(Evidence{"shot", 0, EvidenceKind::Screenshot, "image/png", "pw1\xff"});
  RunResult unchanged = result;
  mask_result_secrets(unchanged, SecretMask(Secrets{}));
  EXPECT_EQ(unchanged, result);

  mask_result_secrets(result, SecretMask(Secrets{{"p", "pw1"}}));
  EXPECT_EQ(result.message, "failed with <secret:p>");
  EXPECT_EQ(result.output, "printed <secret:p>\n");
  EXPECT_EQ(result.steps[0].error, "click: <secret:p>");
  EXPECT_EQ(result.steps[0].name, "log in <secret:p>");
  EXPECT_EQ(result.soft_failures[0].message, "soft <secret:p>");
  EXPECT_EQ(result.soft_failures[0].step, "step <secret:p>");
  EXPECT_EQ(result.evidence[0].bytes, "{\"v\":\"<secret:p>\xef\xbf\xbd\"}");
  EXPECT_EQ(result.evidence[0].part, "snap pw1");
  EXPECT_EQ(result.evidence[1].bytes, "pw1\xff");
}

// A page shows ordinary text that reads like a secret once its case and its blanks are set aside: a
// user name capitalised, a heading in capitals, a sentence. Checks that compared such texts failed
// and scripts read placeholders where the page had words. The texts that the script reads and that
// checks compare are masked in the exact forms only; what the run keeps and shows is masked in the
// page's forms too. A value with fewer than 8 characters that are not white space has none.
TEST(SecretMask, MasksAPagesFormsOfASecretOnlyInTheTextsThatTheRunKeeps) {
  const SecretMask kept(
      Secrets{{"user", "testuser"}, {"pw", "password1"}, {"admin", "admin"}, {"gap", " a  b c "}});
  const SecretMask read = kept.reading();
  struct Case {
    const char* what;
    std::string text;
    std::string read_as;
    std::string kept_as;
  };
  const Case cases[] = {
      {"a user name capitalised", "Logged in as TestUser", "Logged in as TestUser",
       "Logged in as <secret:user>"},
      {"a sentence", "Change your password 1 time a year", "Change your password 1 time a year",
       "Change your <secret:pw> time a year"},
      {"a label", "Password1", "Password1", "<secret:pw>"},
      {"the value itself", "code password1", "code <secret:pw>", "code <secret:pw>"},
      {"a short value in capitals", "ADMINISTRATOR DASHBOARD", "ADMINISTRATOR DASHBOARD",
       "ADMINISTRATOR DASHBOARD"},
      {"a value mostly of white space", "a b c and abc", "a b c and abc", "a b c and abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read.mask(c.text), c.read_as);
    EXPECT_EQ(kept.mask(c.text), c.kept_as);
  }
  // A check whose texts differ only where the kept text masks a secret says so.
  EXPECT_TRUE(read.differ_inside_secrets("<secret:pw>!", "password1!"));
  EXPECT_FALSE(read.differ_inside_secrets("Password1!", "password2!"));
  EXPECT_FALSE(read.differ_inside_secrets("same", "same"));
}

// A cut end was masked where it held a form's first byte: most texts cut by the browser ended in a
// placeholder with 20 secrets. It is masked where it shows 6 bytes of a form (6 characters of the
// value as a page shows it), so that no more than 5 characters of a secret show at a cut.
TEST(SecretMask, MasksACutOnlyWhereItShowsSixBytesOfAForm) {
  const std::string token = "Zq7Wm2XkP4vR9sT1";
  const SecretMask mask(Secrets{{"token", token}, {"pw", "Test-2026-Pass!"}});
  struct Case {
    const char* what;
    std::string text;
    TextEnd end;
    TextStart start;
    std::string masked;
  };
  const Case cases[] = {
      {"five bytes at a cut end", "pay " + token.substr(0, 5), TextEnd::Cut, TextStart::Whole,
       "pay " + token.substr(0, 5)},
      {"six bytes at a cut end", "pay " + token.substr(0, 6), TextEnd::Cut, TextStart::Whole,
       "pay <secret:token>"},
      {"five bytes at a cut start", token.substr(11) + " ax", TextEnd::Whole, TextStart::Cut,
       token.substr(11) + " ax"},
      {"six bytes at a cut start", token.substr(10) + " ax", TextEnd::Whole, TextStart::Cut,
       "<secret:token> ax"},
      {"a body's last byte a secret's first", std::string(40, '2') + "Z", TextEnd::Cut, TextStart::Whole,
       std::string(40, '2') + "Z"},
      {"an e-mail beside a password", "qa@shop.test", TextEnd::MayBeCut, TextStart::Whole, "qa@shop.test"},
      {"six characters in capitals", "pay ZQ7WM2", TextEnd::Cut, TextStart::Whole, "pay <secret:token>"},
      {"five bytes inside a secret", token.substr(3, 5), TextEnd::Cut, TextStart::Cut, token.substr(3, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mask.mask(c.text, c.end, c.start), c.masked);
  }
}

// Where a piece still showed: a character beyond U+FFFF split at a preview's cut (U+FFFD there), a
// secret in another case as the browser's full case mapping makes it, two secrets that overlap, the
// HTML-escaped form, a page's own "<secret:" before a secret, and a text masked twice.
TEST(SecretMask, MasksThePiecesThatShowedBesideOtherForms) {
  const std::string token = "Zq7Wm2XkP4vR9sT1";
  const std::string fffd = "\uFFFD";
  const std::string mark = "\u2026";
  const SecretMask mask(
      Secrets{{"token", token},
              {"de", "stra\u00dfe-Geheimnis"},
              {"el", "\u03a3\u03bf\u03c6\u03cc\u03c2-\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1"},
              {"tr", "\u0131l\u0131k-\u015feker-\u0130zmir"},
              {"a", "Hq4Tz8Wm3Ka7"},
              {"b", "3Ka7Vc5Rx2Lp"},
              {"html", "Tr0ub4dor&3<xyz>Qw"}});
  struct Case {
    const char* what;
    std::string text;
    std::string masked;
  };
  const Case cases[] = {
      {"German in capitals", "STRASSE-GEHEIMNIS", "<secret:de>"},
      {"Greek in capitals", "\u03a3\u039f\u03a6\u038c\u03a3-\u039a\u0391\u039b\u0397\u039c\u0388\u03a1\u0391",
       "<secret:el>"},
      {"Greek in lower case, a final sigma",
       "\u03c3\u03bf\u03c6\u03cc\u03c2-\u03ba\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1", "<secret:el>"},
      {"Turkish as toUpperCase makes it", "ILIK-\u015eEKER-\u0130ZMIR", "<secret:tr>"},
      {"Turkish as toLowerCase makes it", "\u0131l\u0131k-\u015feker-i\u0307zmir", "<secret:tr>"},
      {"two secrets that overlap", "x Hq4Tz8Wm3Ka7Vc5Rx2Lp y", "x <secret:a><secret:b> y"},
      {"HTML-escaped", "value=\"Tr0ub4dor&amp;3&lt;xyz&gt;Qw\"", "value=\"<secret:html>\""},
      {"numeric references", "Tr0ub4dor&#38;3&#60;xyz&#62;Qw Tr0ub4dor&#x26;3&#x3c;xyz&#x3e;Qw",
       "<secret:html> <secret:html>"},
      {"a page's own opening", "<secret: Zq7W m2Xk P4vR 9sT1 >", "<secret: <secret:token> >"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mask.mask(c.text), c.masked);
  }
  // A secret that is part of its own placeholder, in a text masked before.
  const SecretMask twice(Secrets{{"pw", "secret"}, {"token", token}});
  EXPECT_EQ(twice.mask(twice.mask("the secret")), "the <secret:pw>");
  EXPECT_EQ(twice.mask("<secret:pw> and <secret:token>"), "<secret:pw> and <secret:token>");
  EXPECT_EQ(mask.mask("Tr0ub4dor&amp;3&l", TextEnd::Cut), "<secret:html>");
  // The browser's preview cut half of a character beyond U+FFFF on either side of its mark.
  const std::string head = "ab " + token.substr(0, 8) + fffd;
  const std::string tail = fffd + token.substr(9) + " cd";
  const CutText preview{.text = head + mark + tail,
                        .cuts = {TextCut{.at = head.size(), .mark_bytes = mark.size()}}};
  EXPECT_EQ(mask.mask(preview), "ab <secret:token>" + fffd + mark + fffd + "<secret:token> cd");
}

// A text full of "<secret:" openings with one ">" cost a search to the ">" for each opening, with
// every secret: masking is linear in the text whatever it holds.
TEST(SecretMask, TakesStepsInProportionToATextFullOfPlaceholderOpenings) {
  std::string long_secret;
  for (int line = 0; long_secret.size() < 1024; ++line) long_secret += "k" + std::to_string(line) + ";";
  const SecretMask mask(Secrets{{"pw", "Zq7Wm2XkP4vR9sT1"}, {"key", long_secret}});
  const auto work_for = [&](std::size_t openings) {
    std::string text;
    for (std::size_t at = 0; at < openings; ++at) text += "<secret:";
    text += ">";
    std::size_t work = 0;
    EXPECT_EQ(mask.mask_counting_for_test(text, work), text);
    return work;
  };
  const std::size_t work = work_for(20'000);
  EXPECT_LE(work_for(40'000), work * 21 / 10) << work;
  // The work as a page makes it: a text of a million openings masked with a few secrets, which a
  // search to the ">" for each opening and secret made hours of work.
  std::map<std::string, std::string> values;
  for (int at = 0; at < 8; ++at)
    values["s" + std::to_string(at)] = "Zq7Wm2Xk-" + std::to_string(at) + "-P4vR9sT1";
  const SecretMask several(values);
  std::string openings;
  for (int at = 0; at < 1'000'000; ++at) openings += "<secret:";
  openings += "> Zq7Wm2Xk-3-P4vR9sT1";
  const std::string masked = several.mask(openings);
  EXPECT_EQ(masked.size(), openings.size() - values["s3"].size() + std::string("<secret:s3>").size());
  EXPECT_TRUE(masked.ends_with("> <secret:s3>"));
}

// A failing check said that two texts "differ inside a masked secret" where the expected text held
// the secret itself, and a page showing it could never match: the message now says that.
TEST(MismatchNote, SaysWhyTextsThatReadAlikeDidNotMatch) {
  const SecretMask mask(Secrets{{"pw", "password"}, {"user", "testuser"}});
  EXPECT_EQ(mismatch_note(mask, "Forgot password?", "Forgot <secret:pw>?"), kExpectedHoldsSecretNote);
  EXPECT_EQ(mismatch_note(mask, "Hi TESTUSER!", "Hi TestUser!"), kDifferInsideSecretsNote);
  EXPECT_EQ(mismatch_note(mask, "Forgot <secret:pw>?", "Forgot <secret:pw>!"), "");
  EXPECT_EQ(mismatch_note(mask, "Welcome", "Goodbye"), "");
  EXPECT_EQ(mismatch_note(SecretMask(), "Forgot password?", "Forgot password"), "");
}

}  // namespace
}  // namespace tav::runner::api
