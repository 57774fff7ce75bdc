// The secret mask read as the views of a text: what a script reads, what a check compares and what
// the run keeps, each masked as its own text needs; pieces judged together; and the matcher against
// a plain reference over random texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "runner/api/evidence_text.h"

namespace tav::runner::api {
namespace {

using Secrets = std::map<std::string, std::string>;

// Writers and pages spell a secret's characters in forms that a list of encodings kept missing:
// Python's "&#x27;", PHP's "&#039;", "&apos;", Go's JSON "\u0026", PHP's JSON "\/", the browser's own
// outerHTML of a text ("&" escaped, a quote not), and references in capitals. Each view of the text
// reads them back, for what the script reads and for what the run keeps.
TEST(SecretMaskViews, ReadsBackEachFormThatAWriterOrAPageMakes) {
  const SecretMask kept(Secrets{{"pw", "O'Brien&Co/\"77"}});
  const SecretMask read = kept.reading();
  struct Case {
    const char* what;
    std::string text;
    std::string masked;
  };
  const Case cases[] = {
      {"Python's hex reference", "v=O&#x27;Brien&amp;Co/&quot;77;", "v=<secret:pw>;"},
      {"PHP's decimal reference", "v=O&#039;Brien&amp;Co/&#034;77", "v=<secret:pw>"},
      {"the named apostrophe", "O&apos;Brien&amp;Co/&quot;77", "<secret:pw>"},
      {"references in capitals", "O&#X27;Brien&AMP;Co/&QUOT;77", "<secret:pw>"},
      {"Go's JSON", R"({"p":"O'Brien\u0026Co/\"77"})", R"({"p":"<secret:pw>"})"},
      {"PHP's JSON", R"({"p":"O'Brien&Co\/\"77"})", R"({"p":"<secret:pw>"})"},
      {"the browser's outerHTML", "<b>O'Brien&amp;Co/\"77</b>", "<b><secret:pw></b>"},
      {"JSON in a URL", "?j=%7B%22p%22%3A%22O'Brien%26Co%5C%2F%5C%2277%22%7D",
       "?j=%7B%22p%22%3A%22<secret:pw>%22%7D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read.mask(c.text), c.masked);
    EXPECT_EQ(kept.mask(c.text), c.masked);
  }
}

// What the run keeps showed a secret that a page or the script gave another shape: its capitals
// sent on with encodeURIComponent or a JSON escape, a page's normalize('NFD'), the browser's case
// mapping in Greek (accents dropped), Turkish (a dotted capital I) and Lithuanian (combining dots),
// and the agent's own snapshot names, which turn a no-break space, U+2028 or U+3000 inside a typed
// secret into a blank. The loose key reads them alike.
TEST(SecretMaskViews, KeepsNoLooseFormThatTheScriptOrThePageEncodedOrMapped) {
  std::string kLongerKeys;
  for (int count = 0; count < 200; ++count) kLongerKeys += "\u0149";
  const std::string kTail(400, 'x');
  const SecretMask kept(Secrets{{"words", "hunter2 zebra77 kiwi9"},
                                {"cafe", "Caf\u00e9-Cr\u00e8me-42"},
                                {"el", "\u03c3\u03bf\u03c6\u03af\u03b1-\u03ba\u03b1\u03bb\u03ae"},
                                {"tr", "istanbul-kilit9"},
                                {"lt", "\u012fsitikin\u0119s-77"},
                                {"nbsp", "Kd8\u00a0Lq3\u2028Wn\u3000Xp5"}});
  struct Case {
    const char* what;
    std::string text;
    std::string masked;
  };
  const Case cases[] = {
      {"capitals, encodeURIComponent", "GET /s?q=HUNTER2%20ZEBRA77%20KIWI9 200",
       "GET /s?q=<secret:words> 200"},
      {"capitals, a JSON escape", R"({"q":"HUNTER2\u0020ZEBRA77\u0020KIWI9"})", R"({"q":"<secret:words>"})"},
      {"capitals, a form body", "q=HUNTER2+ZEBRA77+KIWI9&x=1", "q=<secret:words>&x=1"},
      {"normalize('NFD')", "Cafe\u0301-Cre\u0300me-42", "<secret:cafe>"},
      {"Greek upper case drops the accents", "\u03a3\u039f\u03a6\u0399\u0391-\u039a\u0391\u039b\u0397",
       "<secret:el>"},
      {"Turkish upper case", "\u0130STANBUL-K\u0130L\u0130T9", "<secret:tr>"},
      {"Lithuanian lower case adds a dot", "\u012fsitikin\u0119s-77 \u012f\u0307sitikin\u0119s-77",
       "<secret:lt> <secret:lt>"},
      {"the snapshot's blanks", "name: Kd8 Lq3 Wn Xp5.", "name: <secret:nbsp>."},
      // "\u0149" folds to "\u02bcn", a byte more than it takes: the loose view outgrows the text.
      {"after letters whose loose keys are longer", kLongerKeys + " HUNTER2 ZEBRA77 KIWI9 " + kTail,
       kLongerKeys + " <secret:words> " + kTail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kept.mask(c.text), c.masked);
  }
}

// A script reads what the page shows, masked by the exact forms only: no capitals, blanks or case
// folding. One form is added, the one the browser itself makes of a secret's own white space: each
// run of it may show as any run of white space (a key file's line feeds laid out as blanks), while
// no white space is passed over where the secret has none. A body cut after "&#x48;" shows one
// character of a secret, not six.
TEST(SecretMaskViews, ReadsWhatAScriptReadsInTheExactFormsAndTheBrowsersWhiteSpace) {
  const std::string pem =
      "-----BEGIN PRIVATE KEY-----\nMIIBVwIBADANBgkq\nhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----";
  const SecretMask kept(
      Secrets{{"key", pem}, {"pw", "password1"}, {"gross", "Gro\u00dfmann1990"}, {"h", "Hq4Tz8Wm3K"}});
  const SecretMask read = kept.reading();
  struct Case {
    const char* what;
    std::string text;
    TextEnd end;
    std::string masked;
  };
  const Case cases[] = {
      {"a key file laid out in a div",
       "-----BEGIN PRIVATE KEY----- MIIBVwIBADANBgkq hkiG9w0BAQEFAASC -----END PRIVATE KEY-----",
       TextEnd::Whole, "<secret:key>"},
      {"its line feeds as blanks and tabs",
       "k: -----BEGIN PRIVATE KEY-----\t MIIBVwIBADANBgkq  hkiG9w0BAQEFAASC\n\n-----END PRIVATE KEY-----!",
       TextEnd::Whole, "k: <secret:key>!"},
      {"a blank where the secret has none", "Change your password 1 time", TextEnd::Whole,
       "Change your password 1 time"},
      {"another spelling", "Grossmann 1990", TextEnd::Whole, "Grossmann 1990"},
      {"a body cut after a reference", std::string(40, '7') + "&#x48;", TextEnd::Cut,
       std::string(40, '7') + "&#x48;"},
      {"a body cut after six references", "567&#x48;&#x71;&#x34;&#x54;&#x7a;&#x38;", TextEnd::Cut,
       "567<secret:h>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read.mask(c.text, c.end), c.masked);
  }
}

// A check compares the text with every whole occurrence of a secret replaced and nothing more: a
// code in a field that fills its maxlength is not a piece of a card's number, and a text cut at its
// end holds a secret's head only, not a piece of its middle.
TEST(SecretMaskViews, ComparesWholeOccurrencesOnlyAndACutEndHoldsOnlyAHead) {
  const SecretMask kept(Secrets{{"card", "4111111111111111"}, {"pw", "123456789"}, {"user", "testuser"}});
  struct Case {
    const char* what;
    std::string text;
    std::string compared;
  };
  const Case cases[] = {
      {"a code beside a card", "111111", "111111"},
      {"a code beside a password", "123456", "123456"},
      {"the user capitalised", "Logged in as TestUser", "Logged in as TestUser"},
      {"the card itself", "4111111111111111", "<secret:card>"},
      {"the password in a URL", "?p=123456789", "?p=<secret:pw>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kept.compared(c.text), c.compared);
  }
  // As a value handed back: cut at its end it may end with a head; only cut at both ends may it lie
  // wholly inside a secret.
  EXPECT_EQ(kept.reading().mask("111111", TextEnd::MayBeCut), "111111");
  EXPECT_EQ(kept.reading().mask("123456", TextEnd::MayBeCut), "<secret:pw>");
  EXPECT_EQ(kept.mask("111111", TextEnd::Cut, TextStart::Cut), "<secret:card>");
  EXPECT_EQ(kept.mask_fully("code 41111111"), "code <secret:card>");
}

// The pieces of one kept text are judged together: a console preview's head and tail, texts side by
// side in a line, in capitals too. No more than 5 characters of a secret show in all of them.
TEST(SecretMaskViews, JudgesThePiecesOfOneTextTogether) {
  const std::string token = "Hq4Tz8Wm3KA7Vc5R";
  const SecretMask kept(Secrets{{"t", token}});
  const std::string mark = "\u2026";
  const std::string head = "x " + token.substr(0, 5);
  const std::string tail = token.substr(11) + " y";
  const CutText preview{.text = head + mark + tail,
                        .cuts = {TextCut{.at = head.size(), .mark_bytes = mark.size()}}};
  EXPECT_EQ(kept.mask(preview), "x <secret:t>" + mark + "<secret:t> y");
  // Three pieces side by side, 5, 5 and 6 characters.
  const auto line = [&](const std::vector<std::string>& texts) {
    std::vector<TextPiece> pieces;
    for (const std::string& text : texts) pieces.push_back(TextPiece{.text = text});
    return kept.mask_pieces(pieces);
  };
  EXPECT_EQ(line({"see " + token.substr(0, 5), token.substr(5, 5), token.substr(10) + "."}),
            (std::vector<std::string>{"see <secret:t>", "<secret:t>", "<secret:t>."}));
  std::string upper = token;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return static_cast<char>(std::toupper(c)); });
  EXPECT_EQ(line({"see " + upper.substr(0, 5), upper.substr(5, 5), upper.substr(10) + "."}),
            (std::vector<std::string>{"see <secret:t>", "<secret:t>", "<secret:t>."}));
  // Pieces that show 5 in all stay.
  const std::string three = token.substr(0, 3);
  const CutText few{.text = three + mark + token.substr(14),
                    .cuts = {TextCut{.at = three.size(), .mark_bytes = mark.size()}}};
  EXPECT_EQ(kept.mask(few), few.text);
}

// --- The matcher against a plain reference ---------------------------------------------------------

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

int reference_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return -1;
}

// The reference decoders: each escape of a kind read back, nothing else.
std::string reference_percent(const std::string& text, bool plus) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%' && at + 2 < text.size() && reference_hex(text[at + 1]) >= 0 &&
        reference_hex(text[at + 2]) >= 0) {
      out += static_cast<char>(reference_hex(text[at + 1]) * 16 + reference_hex(text[at + 2]));
      at += 2;
    } else {
      out += plus && text[at] == '+' ? ' ' : text[at];
    }
  }
  return out;
}

std::string reference_json(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\\' && at + 5 < text.size() && text[at + 1] == 'u') {
      int unit = 0;
      for (std::size_t digit = at + 2; digit < at + 6; ++digit)
        unit = unit * 16 + std::max(0, reference_hex(text[digit]));
      if (unit < 0x80) {
        out += static_cast<char>(unit);
        at += 5;
        continue;
      }
    }
    if (text[at] == '\\' && at + 1 < text.size() &&
        (text[at + 1] == '/' || text[at + 1] == '"' || text[at + 1] == '\\')) {
      out += text[++at];
      continue;
    }
    out += text[at];
  }
  return out;
}

std::string reference_html(const std::string& text) {
  static const std::pair<std::string, char> kNames[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    bool done = false;
    for (const auto& [name, c] : kNames) {
      if (text.compare(at, name.size(), name) == 0) {
        out += c;
        at += name.size() - 1;
        done = true;
        break;
      }
    }
    if (done) continue;
    if (text.compare(at, 3, "&#x") == 0) {
      const std::size_t end = text.find(';', at);
      if (end != std::string::npos && end - at <= 6) {
        out += static_cast<char>(std::stoi(text.substr(at + 3, end - at - 3), nullptr, 16));
        at = end;
        continue;
      }
    }
    out += text[at];
  }
  return out;
}

std::string reference_fold(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == ' ') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Every view of `text` that the reference reads: each decoder applied up to twice, and each of
// those folded.
std::vector<std::string> reference_views(const std::string& text) {
  std::vector<std::string> views{text};
  for (int level = 0; level < 2; ++level) {
    const std::size_t count = views.size();
    for (std::size_t index = 0; index < count; ++index) {
      for (std::string decoded :
           {reference_percent(views[index], false), reference_percent(views[index], true),
            reference_json(views[index]), reference_html(views[index])}) {
        if (std::find(views.begin(), views.end(), decoded) == views.end())
          views.push_back(std::move(decoded));
      }
    }
  }
  const std::size_t plain = views.size();
  for (std::size_t index = 0; index < plain; ++index) views.push_back(reference_fold(views[index]));
  return views;
}

// How many characters of `secret` the end of `left` and the start of `right` show together (either
// may be empty: a text cut at one end only), brute force.
std::size_t shown_across(const std::string& left, const std::string& right, const std::string& secret) {
  std::size_t most = 0;
  for (std::size_t head = 0; head <= std::min(left.size(), secret.size()); ++head) {
    if (left.compare(left.size() - head, head, secret, 0, head) != 0) continue;
    for (std::size_t tail = 0; tail <= std::min(right.size(), secret.size()); ++tail) {
      if (right.compare(0, tail, secret, secret.size() - tail, tail) == 0) most = std::max(most, head + tail);
    }
  }
  return most;
}

// A form of `secret` as a writer or a page gives it.
std::string encoded(const std::string& secret, int form, std::mt19937& random) {
  std::string out;
  for (const char c : secret) {
    const bool special = !std::isalnum(static_cast<unsigned char>(c));
    char hex[8];
    switch (form) {
      case 1:  // encodeURIComponent
        if (special) {
          std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
          out += hex;
        } else {
          out += c;
        }
        break;
      case 2:  // JSON with every character escaped
        std::snprintf(hex, sizeof hex, random() % 2 ? "\\u%04x" : "\\u%04X", static_cast<unsigned char>(c));
        out += hex;
        break;
      case 3:  // HTML references
        if (c == '&') {
          out += random() % 2 ? "&amp;" : "&#x26;";
        } else if (c == '\'') {
          out += random() % 2 ? "&apos;" : "&#x27;";
        } else {
          out += c;
        }
        break;
      case 4:  // capitals
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        break;
      default:
        out += c;
    }
  }
  if (form == 5) out = encoded(encoded(secret, 2, random), 1, random);  // JSON in a URL
  return out;
}

std::string filler(std::mt19937& random, std::size_t words) {
  static constexpr std::string_view kWords[] = {"total", "of", "the",   "order", "is",      "due",
                                                "paid",  "ok", "&amp;", "%20",   "\\u0041", "a+b"};
  std::string out;
  for (std::size_t at = 0; at < words; ++at) {
    out += kWords[random() % std::size(kWords)];
    out += ' ';
  }
  return out;
}

// Seeded random texts in pieces with cuts between them, several secrets in every form, whole or
// cut at a cut: the mask leaves no view of any secret whole, nor more than 5 of its characters
// across a cut, and changes no text that holds no secret.
TEST(SecretMaskViews, LeavesNoPieceOverTheBoundInAnyViewOfRandomTexts) {
  std::mt19937 random(2026);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    Secrets secrets;
    std::vector<std::string> values;
    for (int at = 0; at < 3; ++at) {
      std::string value;
      const std::size_t length = 10 + random() % 8;
      for (std::size_t index = 0; index < length; ++index) value += kAlphabet[random() % kAlphabet.size()];
      value[random() % length] = "&'/ "[random() % 4];
      secrets["s" + std::to_string(at)] = value;
      values.push_back(value);
    }
    const SecretMask mask(secrets);
    // A text of 2 to 4 pieces with a cut between each two.
    const std::size_t count = 2 + random() % 3;
    std::vector<std::string> pieces;
    bool holds = false;
    for (std::size_t at = 0; at < count; ++at) {
      std::string piece = filler(random, random() % 4);
      const std::string& value = values[random() % values.size()];
      const int form = static_cast<int>(random() % 6);
      switch (random() % 4) {
        case 0:
          piece += encoded(value, form, random) + " ";
          holds = true;
          break;
        case 1:  // a head at the cut after it
          if (at + 1 < count) {
            piece += value.substr(0, 1 + random() % (value.size() - 1));
            holds = true;
          }
          break;
        case 2:  // a tail at the cut before it
          if (at > 0) {
            piece = value.substr(random() % (value.size() - 1)) + " " + piece;
            holds = true;
          }
          break;
        default:
          break;
      }
      pieces.push_back(piece + filler(random, at + 1 < count ? 0 : random() % 3));
    }
    std::vector<TextPiece> text;
    for (std::size_t at = 0; at < pieces.size(); ++at)
      text.push_back(TextPiece{.text = pieces[at], .cut_before = at > 0});
    const std::vector<std::string> masked = mask.mask_pieces(text);
    if (!holds) {
      EXPECT_EQ(masked, pieces);
      continue;
    }
    for (std::size_t at = 0; at < masked.size(); ++at) {
      for (const std::string& view : reference_views(masked[at])) {
        for (const std::string& value : values) {
          EXPECT_EQ(view.find(value), std::string::npos) << masked[at];
          EXPECT_EQ(view.find(reference_fold(value)), std::string::npos) << masked[at];
        }
      }
      if (at + 1 == masked.size()) continue;
      for (const std::string& value : values) {
        for (const std::string& secret : {value, reference_fold(value)}) {
          const bool folded = secret != value;
          const std::string left = folded ? reference_fold(masked[at]) : masked[at];
          const std::string right = folded ? reference_fold(masked[at + 1]) : masked[at + 1];
          EXPECT_LE(shown_across(left, right, secret), 5U) << masked[at] << " | " << masked[at + 1];
        }
      }
    }
  }
  // Texts without a secret, cut anywhere, stay as they are.
  for (int round = 0; round < 300; ++round) {
    Secrets secrets{{"a", "Zq7Wm2XkP4vR9sT1"}, {"b", "hunter2 zebra77"}, {"c", "O'Brien&Co/77"}};
    const SecretMask mask(secrets);
    std::vector<std::string> pieces{filler(random, 1 + random() % 6), filler(random, random() % 6),
                                    filler(random, 1 + random() % 6)};
    std::vector<TextPiece> text;
    for (std::size_t at = 0; at < pieces.size(); ++at)
      text.push_back(TextPiece{.text = pieces[at], .cut_before = true});
    EXPECT_EQ(mask.mask_pieces(text, TextEnd::Cut), pieces);
  }
}

// A text of about `bytes` for the windowed reading: words and white space of every kind between
// the secrets' forms, some of them long and escaped only here and there, pieces of them, and stray
// starts of escapes, so that some escapes stand far apart and some close together.
std::string sparse_text(std::mt19937& random, const std::vector<std::string>& values, std::size_t bytes) {
  static constexpr std::string_view kWords[] = {"total",  "Order", "paid",  "ok",  "due", "Straße", "e\u0301",
                                                "\u00a0", "_id",   "\"q\"", "a/b", "ŉ",   "10,5"};
  static constexpr std::string_view kSpaces[] = {" ", " ", "  ", "\n", "\t ", "\u00c2\u00a0", "\u200b"};
  static constexpr std::string_view kStrays[] = {"%", "%4",     "%zz",   "\\",    "\\x",  "&", "&amp",
                                                 "+", "?q=a+b", "%2541", "\\u00", "&#x4", "=", "%C3%9F"};
  std::string text;
  while (text.size() < bytes) {
    const unsigned pick = random() % 100;
    if (pick < 80) {
      text += kWords[random() % std::size(kWords)];
      text += kSpaces[random() % std::size(kSpaces)];
    } else if (pick < 84) {
      text += kStrays[random() % std::size(kStrays)];
    } else {
      const std::string& value = values[random() % values.size()];
      std::string form;
      switch (random() % 6) {
        case 0:  // as it is
          form = value;
          break;
        case 1: {  // one character escaped, anywhere in it
          const std::size_t at = random() % value.size();
          char hex[16];
          const unsigned char c = static_cast<unsigned char>(value[at]);
          static constexpr const char* kEscapes[] = {"%%%02X", "\\u%04x", "&#x%X;", "&#%d;"};
          std::snprintf(hex, sizeof hex, kEscapes[random() % std::size(kEscapes)], c);
          form = value.substr(0, at) + hex + value.substr(at + 1);
          break;
        }
        case 2:  // every character escaped
          form = encoded(value, 1 + static_cast<int>(random() % 5), random);
          break;
        case 3:  // a piece
          form = value.substr(random() % value.size(), 1 + random() % 40);
          break;
        case 4: {  // in a query, its blanks as "+"
          form = "?k=" + value;
          std::replace(form.begin(), form.end(), ' ', '+');
          break;
        }
        default:  // capitals
          form = encoded(value, 4, random);
      }
      text += form;
      text += kSpaces[random() % std::size(kSpaces)];
    }
  }
  return text;
}

// The decoded views of a text read in windows around its escapes mask it as they do read whole:
// secrets of every length (longer than what the search holds of a pattern, and one found whole
// with escapes inside it) in texts of tens of KB, masked for keeping, for a script and cut.
TEST(SecretMaskViews, ReadsDecodedViewsInWindowsAsWhole) {
  std::mt19937 random(77);
  // Words of letters and digits, between them blanks only or the characters that escapes begin with.
  const auto words = [&](std::size_t bytes, bool escapes) {
    std::string value;
    while (value.size() < bytes) {
      for (std::size_t at = 0; at < 3 + random() % 6; ++at) value += kAlphabet[random() % kAlphabet.size()];
      value += escapes ? "  &%+/\"\\"[random() % 8] : ' ';
    }
    return value;
  };
  // A long secret that begins inside another one found whole and goes on past it, read back only
  // from a decoded view: its head is inside the first one, or before every escape.
  for (const char between : {'&', ' '}) {
    SCOPED_TRACE(between);
    std::string first;
    while (first.size() < 20000) {
      for (std::size_t at = 0; at < 3 + random() % 6; ++at) first += kAlphabet[random() % kAlphabet.size()];
      first += between;
    }
    const std::string text = sparse_text(random, {"words"}, 30000) + "HEAD%41Z" + first + "TAIL%41Z " +
                             sparse_text(random, {"words"}, 30000);
    // Each apart, long and short, past its end and before its start.
    const std::pair<std::string, std::string> others[] = {
        {"second", first.substr(first.size() - 2000) + "TAILAZ"},
        {"tail", first.substr(first.size() - 400) + "TAILAZ "},
        {"lead", "HEADAZ" + first.substr(0, 2000)},
        {"head", "HEADAZ" + first.substr(0, 400)}};
    for (const auto& [name, value] : others) {
      SCOPED_TRACE(name);
      const SecretMask mask(Secrets{{"first", first}, {name, value}});
      EXPECT_EQ(mask.mask_reading_views_for_test(text, true), mask.mask_reading_views_for_test(text, false));
      const bool before = name == "lead" || name == "head";
      EXPECT_NE(mask.mask(text).find(before ? "<secret:" + name + "><secret:first>"
                                            : "<secret:first><secret:" + name + ">"),
                std::string::npos);
    }
  }
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    Secrets secrets;
    std::vector<std::string> values;
    const std::size_t count = 1 + random() % 4;
    for (std::size_t at = 0; at < count; ++at) {
      const std::size_t sizes[] = {12, 40, 1500, 3000, 20000};
      values.push_back(words(sizes[random() % std::size(sizes)], random() % 2 == 0));
      secrets["s" + std::to_string(at)] = values.back();
    }
    // A secret that another one's end begins, read back only from a decoded view past it.
    if (random() % 3 == 0) {
      const std::string& last = values.back();
      values.push_back(last.substr(last.size() - std::min<std::size_t>(last.size(), 2000)) + "TAIL%41Z");
      secrets["t"] = values.back();
    }
    const SecretMask mask(secrets);
    const std::string text = sparse_text(random, values, 8000 + random() % 40000);
    for (const bool for_script : {false, true}) {
      SCOPED_TRACE(for_script);
      const SecretMask& used = for_script ? mask.reading() : mask;
      EXPECT_EQ(used.mask_reading_views_for_test(text, true), used.mask_reading_views_for_test(text, false));
    }
    EXPECT_EQ(mask.mask_reading_views_for_test(text, true, TextEnd::Cut, TextStart::Cut),
              mask.mask_reading_views_for_test(text, false, TextEnd::Cut, TextStart::Cut));
  }
}

// A stretch that two secrets' ranges cover alike is named by the range found first: the text's own
// form of a secret before a form read back from an escape, as for one such stretch, however many
// ranges the text holds.
TEST(SecretMaskViews, AStretchThatTwoSecretsCoverAlikeTakesTheNameOfTheTextsOwnFormInAnyText) {
  const SecretMask mask(Secrets{{"a", "QAZWSXEDC"}, {"b", "Q%41ZWSXEDC"}});
  for (const std::size_t count : {1U, 40U}) {
    SCOPED_TRACE(count);
    std::string text;
    std::string expected;
    for (std::size_t at = 0; at < count; ++at) {
      text += "Q%41ZWSXEDC, ";
      expected += "<secret:b>, ";
    }
    EXPECT_EQ(mask.mask(text), expected);
    EXPECT_EQ(mask.reading().mask(text), expected);
  }
}

// Every byte that a scan passes is counted, the scan for the mask's own placeholders too: a text of
// openings costs a bounded number of steps a byte, however long the secrets' names are.
TEST(SecretMaskViews, CountsEveryScansStepsAndStaysLinearInATextOfOpenings) {
  const std::string long_name(4096, 'n');
  const SecretMask mask(Secrets{{long_name, "Zq7Wm2XkP4vR9sT1"}, {"pw", "hunter2 zebra77"}});
  for (const std::size_t openings : {20'000U, 40'000U}) {
    SCOPED_TRACE(openings);
    std::string text;
    for (std::size_t at = 0; at < openings; ++at) text += "<secret:";
    text += ">";
    std::size_t work = 0;
    EXPECT_EQ(mask.mask_counting_for_test(text, work, TextEnd::Cut, TextStart::Cut), text);
    EXPECT_LE(work, 40 * text.size());
    EXPECT_GT(work, text.size());
  }
}

}  // namespace
}  // namespace tav::runner::api
