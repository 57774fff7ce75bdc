// The closed sets of names that keys of specification objects take.
//
// Each enumeration reads from its name (exact bytes: "GitHub" or " github" is no name) or from a
// table whose single key is the name and whose value is null; a table of another size, a key that
// is no name, a non-null value ("invalid type: …, expected unit", at the key's path followed by the
// name) and any other JSON kind ("invalid type: …, expected string or map") fail. A value is
// written as its name. The enumerators follow the names' declaration order, which is also the
// order of the names in "unknown variant `x`, expected …"; a key's default is the first name.
// `AgentKind` (core/agent_kind.h) reads and writes by the same rule. A value's name is
// `json::enum_name(value)`.
#pragma once

#include <array>
#include <string_view>

#include "base/error.h"
#include "base/json/record.h"
#include "core/agent_kind.h"

namespace tav::spec {

enum class Assurance { Low, High };
enum class Charset { Any, Printable };
enum class HostTag { Lowercase, Inventory, Agent };
enum class InputProfile { PrometheusRemoteWrite };
enum class ParamType { String, Integer, Number, Boolean, Duration, List, Table, Secret };
enum class StabilityLevel { Experimental, PublicPreview, GenerallyAvailable };
enum class SuiteNotifyKind { Webhook, Github, Gitlab };
enum class TargetKey { Address, Name };
// The kind of Infoblox object that a target source queries.
enum class WapiObject { Ipv4Address, RecordHost };

// The parameter type named exactly `name`. Fails with "unknown variant `<name>`, expected one of
// `string`, `integer`, …", the name as written.
Result<ParamType> param_type_from_name(std::string_view name);

}  // namespace tav::spec

namespace tav::json {

template <>
struct Enum<spec::Assurance> {
  static constexpr std::string_view name = "Assurance";
  static constexpr std::array<std::string_view, 2> names = {"low", "high"};
  static constexpr bool one_key_table = true;
};

template <>
struct Enum<spec::Charset> {
  static constexpr std::string_view name = "Charset";
  static constexpr std::array<std::string_view, 2> names = {"any", "printable"};
  static constexpr bool one_key_table = true;
};

template <>
struct Enum<spec::HostTag> {
  static constexpr std::string_view name = "HostTag";
  static constexpr std::array<std::string_view, 3> names = {"lowercase", "inventory", "agent"};
  static constexpr bool one_key_table = true;
};

template <>
struct Enum<spec::InputProfile> {
  static constexpr std::string_view name = "InputProfile";
  static constexpr std::array<std::string_view, 1> names = {"prometheus-remote-write"};
  static constexpr bool one_key_table = true;
};

template <>
struct Enum<spec::ParamType> {
  static constexpr std::string_view name = "ParamType";
  static constexpr std::array<std::string_view, 8> names = {
      "string", "integer", "number", "boolean", "duration", "list", "table", "secret",
  };
  static constexpr bool one_key_table = true;
};

template <>
struct Enum<spec::StabilityLevel> {
  static constexpr std::string_view name = "StabilityLevel";
  static constexpr std::array<std::string_view, 3> names = {"experimental", "public-preview",
                                                            "generally-available"};
  static constexpr bool one_key_table = true;
};

template <>
struct Enum<spec::SuiteNotifyKind> {
  static constexpr std::string_view name = "SuiteNotifyKind";
  static constexpr std::array<std::string_view, 3> names = {"webhook", "github", "gitlab"};
  static constexpr bool one_key_table = true;
};

template <>
struct Enum<spec::TargetKey> {
  static constexpr std::string_view name = "TargetKey";
  static constexpr std::array<std::string_view, 2> names = {"address", "name"};
  static constexpr bool one_key_table = true;
};

template <>
struct Enum<spec::WapiObject> {
  static constexpr std::string_view name = "WapiObject";
  static constexpr std::array<std::string_view, 2> names = {"ipv4address", "record:host"};
  static constexpr bool one_key_table = true;
};

}  // namespace tav::json
