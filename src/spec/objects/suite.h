// The body of a Suite document: which tests run, with what setup, parameters, matrix or explicit
// cases, retries, parallelism, schedule and notifications. Names, the schedule, the time zone and
// the rules between keys are judged by validation; here only the structure is read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/selector.h"
#include "spec/objects/enums.h"
#include "spec/objects/object.h"
#include "spec/objects/value_forms.h"

namespace tav::spec {

// One notification of a suite. The `Webhook` initializer serves objects built in code; a document
// must still give `kind`.
struct SuiteNotify {
  SuiteNotifyKind kind = SuiteNotifyKind::Webhook;
  std::string url;
  // Plain strings rather than an enum, so a misspelt outcome still reads here.
  std::vector<std::string> on;            // run outcomes, by name
  std::optional<std::string> secret_ref;  // a Secret's name, a bare string
  std::optional<std::string> repo;
  std::optional<std::string> context;
  friend bool operator==(const SuiteNotify&, const SuiteNotify&) = default;
};

// One explicit case: a name and its parameter values, which stay JSON values of whatever type was
// written.
struct SuiteCaseRow {
  std::string name;
  std::map<std::string, json::Value> params;
  friend bool operator==(const SuiteCaseRow&, const SuiteCaseRow&) = default;
};

// No key is required, so an empty table reads as a suite with empty lists, unset optionals, no
// retries and `fail_fast` off. Equality compares lists in order: tests a, b differ from b, a.
struct Suite {
  std::vector<std::string> tests;
  std::optional<core::Selector> test_selector;
  std::optional<std::string> setup;
  std::optional<std::string> teardown;
  std::optional<core::Selector> selector;
  std::optional<std::string> environment;
  std::map<std::string, json::Value> params;
  // Each parameter name maps to a list of values. The map sorts by name, so keys b, a are held as
  // a, b, while each list keeps its written order.
  std::map<std::string, std::vector<json::Value>> matrix;
  // Each entry is a table with a single value per name, where `matrix` holds a list per name.
  std::vector<std::map<std::string, json::Value>> matrix_exclude;
  std::vector<SuiteCaseRow> cases;
  std::vector<std::string> quarantine;
  // An absent key and a written 0 both give 0 and cannot be told apart afterwards, unlike
  // `max_parallel`.
  std::uint32_t retries = 0;
  std::optional<std::uint32_t> max_parallel;  // unset differs from 0
  bool fail_fast = false;
  std::optional<std::string> schedule;  // cron text
  std::optional<std::string> timezone;
  std::vector<SuiteNotify> notify;
  friend bool operator==(const Suite&, const Suite&) = default;
};

}  // namespace tav::spec

template <>
struct tav::json::Record<tav::spec::SuiteNotify> {
  using T = spec::SuiteNotify;
  static constexpr std::string_view name = "SuiteNotify";
  static constexpr RecordOptions options = spec::kSpecObject;
  // The order counts as well as the keys, since an object may also be given as an array read by
  // position: a one-element array has `kind` but lacks `url` at position 2.
  static constexpr auto members = std::tuple{
      required("kind", &T::kind),
      required("url", &T::url),
      defaulted("on", &T::on).omit_if_empty(),
      optional("secretRef", &T::secret_ref),
      optional("repo", &T::repo),
      optional("context", &T::context),
  };
};

template <>
struct tav::json::Record<tav::spec::SuiteCaseRow> {
  using T = spec::SuiteCaseRow;
  static constexpr std::string_view name = "SuiteCaseRow";
  static constexpr RecordOptions options = spec::kSpecObject;
  // A row without `params` equals one with an empty table, and both are written with the name
  // alone.
  static constexpr auto members = std::tuple{
      required("name", &T::name),
      defaulted("params", &T::params).omit_if_empty(),
  };
};

template <>
struct tav::json::Record<tav::spec::Suite> {
  using T = spec::Suite;
  static constexpr std::string_view name = "Suite";
  static constexpr RecordOptions options = spec::kSpecObject;
  // Writing drops empty lists and maps, which read back as the same suite. With `retries` and
  // `max_parallel` both 0, only `maxParallel` is written, because its 0 is a set value while 0 is
  // the default of `retries`.
  static constexpr auto members = std::tuple{
      defaulted("tests", &T::tests).omit_if_empty(),
      optional("testSelector", &T::test_selector),
      optional("setup", &T::setup),
      optional("teardown", &T::teardown),
      optional("selector", &T::selector),
      optional("environment", &T::environment),
      defaulted("params", &T::params).omit_if_empty(),
      defaulted("matrix", &T::matrix).omit_if_empty(),
      defaulted("matrixExclude", &T::matrix_exclude).omit_if_empty(),
      defaulted("cases", &T::cases).omit_if_empty(),
      defaulted("quarantine", &T::quarantine).omit_if_empty(),
      defaulted("retries", &T::retries).omit_if_default(),
      optional("maxParallel", &T::max_parallel),
      defaulted("failFast", &T::fail_fast).omit_if_false(),
      optional("schedule", &T::schedule),
      optional("timezone", &T::timezone),
      defaulted("notify", &T::notify).omit_if_empty(),
  };
};
