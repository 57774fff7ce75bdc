// One use of a template, an entry of a Layer's `uses` table: the template's name, the values of
// its parameters (any JSON values, kept whole), tags, alert labels and free notes. Whether the
// template exists and takes these values is judged when templates are expanded.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "base/json/value.h"
#include "spec/objects/object.h"

namespace tav::spec {

struct Use {
  std::string template_name;                // the key `template`
  std::map<std::string, json::Value> with;  // parameter name -> value as written
  std::map<std::string, std::string> tags;
  std::map<std::string, std::string> alert_labels;
  std::optional<std::string> notes;
  friend bool operator==(const Use&, const Use&) = default;
};

}  // namespace tav::spec

template <>
struct tav::json::Record<tav::spec::Use> {
  using T = spec::Use;
  static constexpr std::string_view name = "Use";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("template", &T::template_name),
      defaulted("with", &T::with).omit_if_empty(),
      defaulted("tags", &T::tags).omit_if_empty(),
      defaulted("alertLabels", &T::alert_labels).omit_if_empty(),
      optional("notes", &T::notes),
  };
};
