// What the bundler reads of the loaded specification documents.
//
// The specification object model and the document loader fill the real `Test` and document set;
// until they exist, these two small types hold exactly the fields that bundling reads, so that the
// swap to the real types touches only this header.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tav::spec::js_module {

// A Test document's body, as far as bundling reads it.
struct Test {
  std::string script;                // the test's own JavaScript
  std::vector<std::string> imports;  // TestModule names, in the order written
};

// A loaded TestModule document: the path it was loaded from and its script.
struct TestModuleDocument {
  std::string path;
  std::string script;
};

// The loaded specification documents of a test directory, as the local test loader fills it. The
// bundler only ever looks up a TestModule by name.
class SpecDocumentSet {
 public:
  // Adds the TestModule `name`, replacing a document loaded earlier under the same name.
  void add_test_module(std::string name, TestModuleDocument document) {
    test_modules_.insert_or_assign(std::move(name), std::move(document));
  }

  // The TestModule document of that name, or null when none was loaded. No other effect.
  const TestModuleDocument* find_test_module(std::string_view name) const {
    const auto found = test_modules_.find(name);
    return found == test_modules_.end() ? nullptr : &found->second;
  }

 private:
  std::map<std::string, TestModuleDocument, std::less<>> test_modules_;
};

}  // namespace tav::spec::js_module
