// The body of a Test document, its desktop section, the body of a TestModule document, and
// `SecretRef`, a `Secret` object named by reference. Durations stay the text the author wrote.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/selector.h"
#include "spec/objects/object.h"
#include "spec/objects/param.h"
#include "spec/objects/test_browser.h"
#include "spec/objects/value_forms.h"

namespace tav::spec {

// `app` must be given, while the two lists may be left out. An empty list is not written, so after
// a round trip an absent list and an empty one look the same.
struct TestDesktop {
  ParamRef app;
  std::vector<ParamRef> args;
  std::vector<ParamRef> allow_hosts;
  friend bool operator==(const TestDesktop&, const TestDesktop&) = default;
};

// Only `timeout` and `script` are required. `browser` and `desktop` are independent options: this
// structure accepts either, both or neither.
struct Test {
  std::string timeout;  // a duration text
  std::optional<core::Selector> selector;
  std::vector<std::string> environments;
  std::optional<TestBrowser> browser;
  std::optional<TestDesktop> desktop;
  // This initial value is what a test without the key keeps. It is still written out, so a test
  // read without `evidence` comes back with "failure" spelled out.
  EvidenceMode evidence = EvidenceMode::Failure;
  // Keyed by the name the test uses for the secret; the `password` of the browser's HTTP
  // credentials names one of these keys.
  std::map<std::string, TestSecret> secrets;
  std::map<std::string, Param> params;
  std::vector<std::string> imports;  // names of TestModule objects
  std::string script;
  std::map<std::string, FileContent> files;  // by file name
  friend bool operator==(const Test&, const Test&) = default;
};

struct TestModule {
  std::string script;
  friend bool operator==(const TestModule&, const TestModule&) = default;
};

// Takes only the `secretRef` key, unlike `TestSecret`, which also has a `required` shape.
struct SecretRef {
  std::string secret_ref;
  friend bool operator==(const SecretRef&, const SecretRef&) = default;
};

}  // namespace tav::spec

template <>
struct tav::json::Record<tav::spec::TestDesktop> {
  using T = spec::TestDesktop;
  static constexpr std::string_view name = "TestDesktop";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("app", &T::app),
      defaulted("args", &T::args).omit_if_empty(),
      defaulted("allowHosts", &T::allow_hosts).omit_if_empty(),
  };
};

template <>
struct tav::json::Record<tav::spec::Test> {
  using T = spec::Test;
  static constexpr std::string_view name = "Test";
  static constexpr RecordOptions options = spec::kSpecObject;
  // The order of entries counts when a record is given as an array read by position: counted from
  // 0, `timeout` stands at 0 and `script` at 9. A key inserted before `script` would shift it and
  // everything after it.
  static constexpr auto members = std::tuple{
      required("timeout", &T::timeout),
      optional("selector", &T::selector),
      defaulted("environments", &T::environments).omit_if_empty(),
      optional("browser", &T::browser),
      optional("desktop", &T::desktop),
      defaulted("evidence", &T::evidence),
      defaulted("secrets", &T::secrets).omit_if_empty(),
      defaulted("params", &T::params).omit_if_empty(),
      defaulted("imports", &T::imports).omit_if_empty(),
      required("script", &T::script),
      defaulted("files", &T::files).omit_if_empty(),
  };
};

template <>
struct tav::json::Record<tav::spec::TestModule> {
  using T = spec::TestModule;
  static constexpr std::string_view name = "TestModule";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("script", &T::script),
  };
};

template <>
struct tav::json::Record<tav::spec::SecretRef> {
  using T = spec::SecretRef;
  static constexpr std::string_view name = "SecretRef";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("secretRef", &T::secret_ref),
  };
};
