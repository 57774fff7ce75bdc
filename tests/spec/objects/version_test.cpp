/*
 * Checks the strict and the lenient version reader with tables of input and expected reading,
 * where text_of writes the parsed parts back as one string and "none" stands for a refusal.
 */
#include "spec/objects/version.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tav::spec {
namespace {

std::string text_of(const std::optional<SemVer>& version) {
  if (!version) return "none";
  std::string text = std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
                     std::to_string(version->patch);
  if (!version->pre_release.empty()) text += "-" + version->pre_release;
  if (!version->build.empty()) text += "+" + version->build;
  return text;
}

// Leading zeros are refused in the three numbers and in a numeric pre-release part (9.5.6-01), but
// build metadata may have them (build.007). The two long numbers are the largest 64-bit unsigned
// value and the one after it.
TEST(Version, StrictVersions) {
  const struct {
    std::string_view text;
    std::string_view read;
  } cases[] = {
      {"9.5.6", "9.5.6"},
      {"0.0.0", "0.0.0"},
      {"1.0.0-alpha.1+build.007", "1.0.0-alpha.1+build.007"},
      {"1.0.0-x-y-z.--", "1.0.0-x-y-z.--"},
      {"18446744073709551615.0.0", "18446744073709551615.0.0"},
      {"18446744073709551616.0.0", "none"},
      {"9.5", "none"},
      {"v9.5.6", "none"},
      {"09.5.6", "none"},
      {"9.5.6-01", "none"},
      {"9.5.6-", "none"},
      {"9.5.6+", "none"},
      {"9.5.6-a..b", "none"},
      {"9.5.6.7", "none"},
      {" 9.5.6", "none"},
      {"", "none"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text);
    EXPECT_EQ(text_of(parse_semver(entry.text)), entry.read);
  }
}

// Surrounding blanks and any run of lower-case v are dropped, and missing numbers become zero:
// 9.5-rc1 reads as 9.5.0-rc1. A fourth number or a wildcard is still refused.
TEST(Version, LenientVersions) {
  const struct {
    std::string_view text;
    std::string_view read;
  } cases[] = {
      {"v9", "9.0.0"},
      {"vv9.5", "9.5.0"},
      {" 9.5.6 ", "9.5.6"},
      {"9.5-rc1", "9.5.0-rc1"},
      {"9-beta", "9.0.0-beta"},
      {"9+b1", "9.0.0+b1"},
      {"V9", "none"},
      {"9.5.6.7", "none"},
      {"", "none"},
      {"9.x", "none"},
      {"v", "none"},
      {"\t9.5\n", "9.5.0"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text);
    EXPECT_EQ(text_of(parse_lenient_version(entry.text)), entry.read);
  }
}

}  // namespace
}  // namespace tav::spec
