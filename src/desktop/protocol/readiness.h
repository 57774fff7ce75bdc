// Why the worker cannot act on an element yet (`Readiness`, the answer to `ready`) and why it
// declined to act at all (`Refusal`, inside `Acted`).
//
// Both are tagged by a member beside their case's members: `state` for `Readiness`, `refused` for
// `Refusal`. The worker writes the tag and every member of the case (sorted by name on the wire).
// The runner reads
//   - an object: the tag must be a string naming a case exactly, case-sensitive ("missing field
//     `state`", "invalid type: integer `1`, expected variant identifier", "unknown variant `Ready`,
//     expected one of `ready`, `offscreen`, …"); the case's members are read by name, every one
//     required ("missing field `by`"), and other members are ignored;
//   - an array: the case name, then exactly the case's members in declared order ("invalid length
//     1, expected struct variant Refusal::Missing with 2 elements");
//   - nothing else ("invalid type: …, expected internally tagged enum Readiness").
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "base/json/record.h"

namespace tav::desktop::protocol {

namespace readiness {

// The element meets every condition the `Need` asks for.
struct Ready {
  friend bool operator==(const Ready&, const Ready&) = default;
};
// The element has no area on the screen, or reports itself off screen.
struct Offscreen {
  friend bool operator==(const Offscreen&, const Offscreen&) = default;
};
struct Disabled {
  friend bool operator==(const Disabled&, const Disabled&) = default;
};
struct ReadOnly {
  friend bool operator==(const ReadOnly&, const ReadOnly&) = default;
};
// The element's rectangle changed during a short pause.
struct Moving {
  friend bool operator==(const Moving&, const Moving&) = default;
};
// Something else lies at the element's centre; `by` describes it for people.
struct Covered {
  std::string by;
  friend bool operator==(const Covered&, const Covered&) = default;
};

}  // namespace readiness

using Readiness = std::variant<readiness::Ready, readiness::Offscreen, readiness::Disabled,
                               readiness::ReadOnly, readiness::Moving, readiness::Covered>;

namespace refusal {

// The element is not of a kind the operation acts on.
struct Kind {
  std::string role;
  std::string class_name;
  friend bool operator==(const Kind&, const Kind&) = default;
};
// A radio button is cleared only by checking another one.
struct Radio {
  friend bool operator==(const Radio&, const Radio&) = default;
};
// The control takes exactly one option; `combobox` tells a combobox from a single-selection list.
struct Single {
  bool combobox = false;
  friend bool operator==(const Single&, const Single&) = default;
};
// No option matches `option`; `options` holds the control's first options.
struct Missing {
  std::string option;
  std::vector<std::string> options;
  friend bool operator==(const Missing&, const Missing&) = default;
};
struct OptionDisabled {
  std::string option;
  friend bool operator==(const OptionDisabled&, const OptionDisabled&) = default;
};
// The option to click is covered by what `by` describes.
struct Covered {
  std::string option;
  std::string by;
  friend bool operator==(const Covered&, const Covered&) = default;
};

}  // namespace refusal

using Refusal = std::variant<refusal::Kind, refusal::Radio, refusal::Single, refusal::Missing,
                             refusal::OptionDisabled, refusal::Covered>;

// The wire name of a case: "ready", "read_only", "option_disabled", …
std::string_view readiness_name(const Readiness& readiness);
std::string_view refusal_name(const Refusal& refusal);

}  // namespace tav::desktop::protocol

namespace tav::json {

template <>
struct Record<desktop::protocol::readiness::Covered> {
  static constexpr std::string_view name = "Covered";
  static constexpr auto members = std::tuple{required("by", &desktop::protocol::readiness::Covered::by)};
};

template <>
struct Record<desktop::protocol::refusal::Kind> {
  static constexpr std::string_view name = "Kind";
  static constexpr auto members = std::tuple{
      required("role", &desktop::protocol::refusal::Kind::role),
      required("class_name", &desktop::protocol::refusal::Kind::class_name),
  };
};

template <>
struct Record<desktop::protocol::refusal::Single> {
  static constexpr std::string_view name = "Single";
  static constexpr auto members =
      std::tuple{required("combobox", &desktop::protocol::refusal::Single::combobox)};
};

template <>
struct Record<desktop::protocol::refusal::Missing> {
  static constexpr std::string_view name = "Missing";
  static constexpr auto members = std::tuple{
      required("option", &desktop::protocol::refusal::Missing::option),
      required("options", &desktop::protocol::refusal::Missing::options),
  };
};

template <>
struct Record<desktop::protocol::refusal::OptionDisabled> {
  static constexpr std::string_view name = "OptionDisabled";
  static constexpr auto members =
      std::tuple{required("option", &desktop::protocol::refusal::OptionDisabled::option)};
};

template <>
struct Record<desktop::protocol::refusal::Covered> {
  static constexpr std::string_view name = "Covered";
  static constexpr auto members = std::tuple{
      required("option", &desktop::protocol::refusal::Covered::option),
      required("by", &desktop::protocol::refusal::Covered::by),
  };
};

template <>
struct Tagged<desktop::protocol::Readiness> {
  static constexpr std::string_view name = "Readiness";
  static constexpr std::string_view tag = "state";
  static constexpr std::string_view cases[] = {"ready",     "offscreen", "disabled",
                                               "read_only", "moving",    "covered"};
  static constexpr std::string_view case_names[] = {"Ready",    "Offscreen", "Disabled",
                                                    "ReadOnly", "Moving",    "Covered"};
};

template <>
struct Tagged<desktop::protocol::Refusal> {
  static constexpr std::string_view name = "Refusal";
  static constexpr std::string_view tag = "refused";
  static constexpr std::string_view cases[] = {"kind",    "radio",           "single",
                                               "missing", "option_disabled", "covered"};
  static constexpr std::string_view case_names[] = {"Kind",    "Radio",          "Single",
                                                    "Missing", "OptionDisabled", "Covered"};
};

}  // namespace tav::json
