// Parameter declarations and the two small records that templates and layers hold beside them:
// `Param` (one entry of the `params` table of a test or a template), `ForEach` (the `forEach` of a
// template instance) and `UseDefaults` (a layer's `useDefaults`). Whether a default fits its
// declared type is judged by validation, not here.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "spec/objects/enums.h"
#include "spec/objects/object.h"

namespace tav::spec {

struct Param {
  ParamType type = ParamType::String;
  bool required = false;
  std::optional<json::Value> default_value;  // a null default is no default
  std::vector<std::string> values;           // the allowed values
  bool alert = false;                        // marks an alert parameter of a template
  std::optional<std::string> description;
  friend bool operator==(const Param&, const Param&) = default;
};

struct ForEach {
  std::string param;
  std::optional<std::string> tag;
  friend bool operator==(const ForEach&, const ForEach&) = default;
};

struct UseDefaults {
  std::map<std::string, std::string> tags;
  std::map<std::string, std::string> alert_labels;
  friend bool operator==(const UseDefaults&, const UseDefaults&) = default;
};

}  // namespace tav::spec

template <>
struct tav::json::Record<tav::spec::Param> {
  using T = spec::Param;
  static constexpr std::string_view name = "Param";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("type", &T::type),
      defaulted("required", &T::required).omit_if_false(),
      optional("default", &T::default_value),
      defaulted("values", &T::values).omit_if_empty(),
      defaulted("alert", &T::alert).omit_if_false(),
      optional("description", &T::description),
  };
};

template <>
struct tav::json::Record<tav::spec::ForEach> {
  using T = spec::ForEach;
  static constexpr std::string_view name = "ForEach";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("param", &T::param),
      optional("tag", &T::tag),
  };
};

template <>
struct tav::json::Record<tav::spec::UseDefaults> {
  using T = spec::UseDefaults;
  static constexpr std::string_view name = "UseDefaults";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      defaulted("tags", &T::tags).omit_if_empty(),
      defaulted("alertLabels", &T::alert_labels).omit_if_empty(),
  };
};
