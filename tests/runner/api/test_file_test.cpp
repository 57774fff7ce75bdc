/*
 * Looks up pictures by name in a small fixed file map and checks the decoded pixels or the exact
 * failure text.
 */
#include "runner/api/test_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/result_matchers.h"

namespace tav::runner::api {
namespace {

using ::tav::testing::FailsWith;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// A 1x1 RGB picture of the colour (1, 2, 3), with line breaks that the base64 reading drops.
constexpr const char* kTinyPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nG\n"
    "NgZGIGAAAOAAfXb+R4AAAAAElFTkSuQmCC\n";

// One entry for each stage that can end a lookup: a good picture, text that is not base64, and a
// plain file whose bytes are no PNG.
const std::map<std::string, spec::FileContent> kFiles = {
    {"logo.png", {spec::FileEncoding::Base64, kTinyPng}},
    {"bad.png", {spec::FileEncoding::Base64, "not base64!"}},
    {"notes.txt", {spec::FileEncoding::Text, "hello"}},
};

TEST(TestFileLookup, DecodesANamedPicture) {
  const auto image = test_file_lookup(kFiles, "logo.png");
  ASSERT_TRUE(image.has_value()) << image.error().text();
  EXPECT_EQ(image.value().width, 1u);
  EXPECT_EQ(image.value().height, 1u);
  // The source has three bytes a pixel; the decoded form has four, with 255 as the opaque alpha.
  EXPECT_THAT(image.value().pixels, ElementsAre(1, 2, 3, 255));
}

TEST(TestFileLookup, NamesTheFileInEveryFailure) {
  // "Logo.png" differs from a key by case alone, so names match exactly. An unknown name is quoted
  // and its line break escaped, which keeps the message on one line.
  const struct {
    const char* name;
    ::testing::Matcher<const std::string&> message;
  } cases[] = {
      {"Logo.png", ::testing::Eq("\"Logo.png\" is not one of the test's files")},
      {"new\nline.png", ::testing::Eq("\"new\\nline.png\" is not one of the test's files")},
      {"bad.png", StartsWith("bad.png: base64 does not decode: ")},
      {"notes.txt", ::testing::Eq("notes.txt: invalid PNG: missing PNG signature")},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    EXPECT_THAT(test_file_lookup(kFiles, test_case.name), FailsWith(test_case.message));
  }
}

}  // namespace
}  // namespace tav::runner::api
