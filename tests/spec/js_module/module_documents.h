// Loaded documents for the bundler's tests and fuzzer: TestModules stored by name as the local test
// loader would hold them, and Test objects made of a script and an imports list.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "spec/file/loader.h"
#include "spec/js_module/bundler.h"
#include "spec/objects/test.h"

namespace tav::spec::js_module {

class ModuleDocuments {
 public:
  // Adds a document loaded from `path` under `name`, replacing one added earlier under that name.
  void add(std::string name, std::string path, SpecBody body) {
    LoadedSpec loaded{
        .document = {.kind = spec_body_kind(body), .metadata = {.name = name}, .body = std::move(body)},
        .path = std::move(path),
        .canonical = {}};
    documents_.insert_or_assign(std::move(name), std::move(loaded));
  }
  void add_module(std::string name, std::string path, std::string script) {
    add(std::move(name), std::move(path), TestModule{std::move(script)});
  }

  // The lookup the bundler is given; it answers while this set lives.
  FindSpecDocument find() const {
    return [this](SpecKind kind, std::string_view name) -> const LoadedSpec* {
      const auto found = documents_.find(name);
      if (found == documents_.end() || found->second.document.kind != kind) return nullptr;
      return &found->second;
    };
  }

 private:
  std::map<std::string, LoadedSpec, std::less<>> documents_;
};

inline spec::Test test_of(std::string script, std::vector<std::string> imports = {}) {
  spec::Test test;
  test.script = std::move(script);
  test.imports = std::move(imports);
  return test;
}

}  // namespace tav::spec::js_module
