#include "runner/api/evidence_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/json/value.h"

namespace tav::runner {
namespace {

using Secrets = std::map<std::string, std::string>;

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

TEST(SecretMask, ReplacesEveryOccurrenceWithItsPlaceholder) {
  const SecretMask mask(
      Secrets{{"token", "s3cr3t"}, {"pass", "hunter2"}, {"long", "hunter2hunter"}, {"empty", ""}});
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
      // Overlapping occurrences of two secrets are hidden as one stretch.
      {"hunter2hunter2", "<secret:long><secret:pass>"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(mask.mask(c.text), c.masked);
  }
  const SecretMask overlapping(Secrets{{"s", "aba"}});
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

TEST(SecretMask, MasksMemberNamesAndStringsAtAnyDepth) {
  const SecretMask mask(Secrets{{"key", "s3cr3t"}});
  json::Value value = json::parse(R"({"s3cr3t":{"list":["x s3cr3t",1,{"s3cr3t-2":null}]},"n":2})").value();
  mask.mask_value(value);
  EXPECT_EQ(json::write_compact(value),
            R"({"<secret:key>":{"list":["x <secret:key>",1,{"<secret:key>-2":null}]},"n":2})");
}

}  // namespace
}  // namespace tav::runner
