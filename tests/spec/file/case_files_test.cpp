// Replays the document cases of cases/**/*.case (named by their path below cases/): each file is a document's
// text, a line "----", and what loading it gives, one line per finding in the loader's order ("<code>:
// <printed finding>"), or the one line "loaded". The document is loaded under the path its first line names
// ("# path: tests/login/test.toml"; a TOML comment, so it stays part of the text), else
// "tests/case/test.toml". A loaded document's canonical text must load to the same document.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "spec/file/loader.h"

namespace tav::spec {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSeparator = "----";
constexpr std::string_view kPathLine = "# path: ";

fs::path cases_dir() { return fs::path(TAV_TEST_DATA_DIR) / "cases"; }

std::vector<std::string> case_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(cases_dir())) {
    if (entry.path().extension() != ".case") continue;
    fs::path name = fs::relative(entry.path(), cases_dir());
    names.push_back(name.replace_extension().generic_string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Case {
  std::string path = "tests/case/test.toml";
  std::string text;
  std::vector<std::string> expected;
};

Case read_case(const std::string& name) {
  std::ifstream file(cases_dir() / (name + ".case"), std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  Case result;
  std::string line;
  bool in_expected = false;
  while (std::getline(content, line)) {
    if (!in_expected && line == kSeparator) {
      in_expected = true;
    } else if (in_expected) {
      if (!line.empty()) result.expected.push_back(line);
    } else {
      if (result.text.empty() && line.starts_with(kPathLine)) result.path = line.substr(kPathLine.size());
      result.text += line + "\n";
    }
  }
  return result;
}

std::vector<std::string> outcome(const Case& entry) {
  auto loaded = load_spec_file(entry.path, entry.text);
  if (loaded) {
    // A loaded document's canonical text loads to the same document.
    auto again = load_spec_file(entry.path, loaded.value().canonical);
    EXPECT_TRUE(again && again.value().document == loaded.value().document) << loaded.value().canonical;
    return {"loaded"};
  }
  std::vector<std::string> lines;
  for (const Finding& finding : loaded.error()) {
    EXPECT_EQ(finding.file, entry.path) << "every finding names the document";
    lines.push_back(finding.code + ": " + format_finding(finding));
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class DocumentCase : public ::testing::TestWithParam<std::string> {};

TEST_P(DocumentCase, LoadsAsExpected) {
  const Case entry = read_case(GetParam());
  ASSERT_FALSE(entry.expected.empty()) << "the case states no outcome after " << kSeparator;
  EXPECT_EQ(joined(outcome(entry)), joined(entry.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, DocumentCase, ::testing::ValuesIn(case_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace tav::spec
