// Data-driven cases of the canonical text: each file under cases/ holds a document's source text,
// a line "----", and the canonical text expected of it. Every case also checks that the canonical
// text of the canonical text is itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/value.h"
#include "core/spec_kind.h"
#include "spec/canonical/canonical_text.h"
#include "spec/objects/document.h"
#include "spec/objects/document_value.h"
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
  const auto kind = core::spec_kind_from_name(value.value().at("kind").get<std::string>());
  if (!kind) {
    ADD_FAILURE() << kind.error().text();
    return {};
  }
  return canonical_text(value.value(), kind.value(), source);
}

// The document read from `source` and the canonical text of the value the object model writes for
// it, as the document loader makes them; nothing when the source is no valid document.
std::optional<std::pair<SpecDocument, std::string>> loaded(const std::string& source) {
  const auto value = parse_spec_text(source);
  if (!value) return std::nullopt;
  auto document = read_spec_document(value.value());
  if (!document) return std::nullopt;
  std::string text = canonical_text(document_to_value(document.value()), document.value().kind, source);
  return std::pair{std::move(document).value(), std::move(text)};
}

std::vector<std::filesystem::path> case_files() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(TAV_TEST_DATA_DIR) / "cases")) {
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string source_of(const std::filesystem::path& file) {
  const std::string text = read_file(file);
  return text.substr(0, text.find("\n----\n") + 1);
}

// Through the object model the canonical text reads back as the same document and is its own
// canonical text.
TEST(CanonicalCases, DocumentsReadThroughTheObjectModelKeepTheirCanonicalText) {
  std::size_t documents = 0;
  for (const std::filesystem::path& file : case_files()) {
    SCOPED_TRACE(file.filename().string());
    const auto first = loaded(source_of(file));
    if (!first) continue;
    ++documents;
    const auto second = loaded(first->second);
    ASSERT_TRUE(second.has_value()) << first->second;
    EXPECT_EQ(second->first, first->first);
    EXPECT_EQ(second->second, first->second);
  }
  EXPECT_GE(documents, 6u);
}

TEST(CanonicalCases, EachSourceGivesItsCanonicalTextAndThatTextIsCanonical) {
  const std::vector<std::filesystem::path> files = case_files();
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
