// The bodies of Environment documents (values for the parameters and secrets of tests) and of
// Monitor documents (a test run on a schedule). Values are kept as the JSON values given; the
// durations stay text.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "core/selector.h"
#include "spec/objects/object.h"
#include "spec/objects/value_forms.h"

namespace tav::spec {

struct Environment {
  std::optional<core::Selector> selector;
  std::map<std::string, json::Value> values;  // by parameter or secret name
  friend bool operator==(const Environment&, const Environment&) = default;
};

struct Monitor {
  std::string test;
  std::string interval;  // a duration text
  core::Selector selector;
  std::optional<std::string> timeout;  // a duration text
  std::optional<std::string> environment;
  std::map<std::string, json::Value> params;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

}  // namespace tav::spec

template <>
struct tav::json::Record<tav::spec::Environment> {
  using T = spec::Environment;
  static constexpr std::string_view name = "Environment";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      optional("selector", &T::selector),
      defaulted("values", &T::values).omit_if_empty(),
  };
};

template <>
struct tav::json::Record<tav::spec::Monitor> {
  using T = spec::Monitor;
  static constexpr std::string_view name = "Monitor";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("test", &T::test),
      required("interval", &T::interval),
      required("selector", &T::selector),
      optional("timeout", &T::timeout),
      optional("environment", &T::environment),
      defaulted("params", &T::params).omit_if_empty(),
  };
};
