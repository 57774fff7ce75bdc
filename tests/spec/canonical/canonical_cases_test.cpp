// Data-driven cases of the canonical text: each file under cases/ holds a document's source text,
// a line "----", and the canonical text expected of it. Every case also checks that the canonical
// text of the canonical text is itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "core/spec_kind.h"
#include "spec/canonical/canonical_text.h"
#include "spec/parse/spec_text.h"

namespace tav::spec {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The canonical text of a source text, as the document loader makes it (with the parsed value
// standing in for the value rebuilt from the typed object).
std::string canonical_of(const std::string& source) {
  const auto value = parse_spec_text(source);
  if (!value) {
    ADD_FAILURE() << "the text does not parse: " << value.error().message;
    return {};
  }
  const auto kind = core::spec_kind_from_str(value.value().at("kind").get<std::string>());
  if (!kind) {
    ADD_FAILURE() << kind.error().text();
    return {};
  }
  return canonical_text(value.value(), kind.value(), source);
}

TEST(CanonicalCases, EachSourceGivesItsCanonicalTextAndThatTextIsCanonical) {
  const std::filesystem::path directory = std::filesystem::path(TAV_TEST_DATA_DIR) / "cases";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::string text = read_file(file);
    const std::size_t separator = text.find("\n----\n");
    ASSERT_NE(separator, std::string::npos);
    const std::string source = text.substr(0, separator + 1);
    const std::string expected = text.substr(separator + 6);
    const std::string canonical = canonical_of(source);
    EXPECT_EQ(canonical, expected);
    EXPECT_EQ(canonical_of(canonical), canonical);
  }
}

}  // namespace
}  // namespace tav::spec
