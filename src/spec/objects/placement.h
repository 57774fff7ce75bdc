// The body of a Placement document: how many agents to choose among those a selector matches,
// the label key to spread them over, the one label the chosen agents get, and a grace period.
//
// Only the structure is read: that `label` holds exactly one entry, that the keys are label keys
// and that `grace` is a duration are judged by validation. The required `label` follows the
// optional `spread`, so a two-element array lacks `label` at position 3.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "core/selector.h"
#include "spec/objects/object.h"
#include "spec/objects/value_forms.h"

namespace tav::spec {

struct Placement {
  core::Selector among;
  std::uint32_t count = 0;
  std::optional<std::string> spread;         // a label key
  std::map<std::string, std::string> label;  // required, may be empty
  std::optional<std::string> grace;          // a duration text
  friend bool operator==(const Placement&, const Placement&) = default;
};

}  // namespace tav::spec

template <>
struct tav::json::Record<tav::spec::Placement> {
  using T = spec::Placement;
  static constexpr std::string_view name = "Placement";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("among", &T::among),   required("count", &T::count),
      optional("spread", &T::spread), required("label", &T::label),  // written also when empty
      optional("grace", &T::grace),
  };
};
