// The body of a Secret document (who gets a secret, at what assurance, with what limits on its
// value and where the value is fetched; never the value itself) and `Alert`, one alert rule of a
// template. Durations and the PromQL expression stay text for validation to judge.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "core/selector.h"
#include "spec/objects/enums.h"
#include "spec/objects/object.h"
#include "spec/objects/value_forms.h"

namespace tav::spec {

struct SecretSource {
  std::string connection;
  std::string path;
  std::optional<std::string> key;
  friend bool operator==(const SecretSource&, const SecretSource&) = default;
};

struct SecretConstraints {
  Charset charset = Charset::Any;
  std::optional<std::uint32_t> max_length;
  friend bool operator==(const SecretConstraints&, const SecretConstraints&) = default;
};

struct Secret {
  Assurance min_assurance = Assurance::Low;
  core::Selector grant;
  std::optional<SecretConstraints> constraints;
  std::optional<SecretSource> source;
  bool allow_in_unreviewed = false;
  friend bool operator==(const Secret&, const Secret&) = default;
};

struct Alert {
  std::optional<std::string> expr;
  std::optional<std::string> absent;
  std::string window;        // a duration text
  std::string for_duration;  // the key `for`: how long the condition holds before the alert fires
  std::optional<std::string> summary;
  std::optional<std::string> description;
  std::map<std::string, std::string> labels;
  friend bool operator==(const Alert&, const Alert&) = default;
};

}  // namespace tav::spec

template <>
struct tav::json::Record<tav::spec::SecretSource> {
  using T = spec::SecretSource;
  static constexpr std::string_view name = "SecretSource";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("connection", &T::connection),
      required("path", &T::path),
      optional("key", &T::key),
  };
};

template <>
struct tav::json::Record<tav::spec::SecretConstraints> {
  using T = spec::SecretConstraints;
  static constexpr std::string_view name = "SecretConstraints";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      defaulted("charset", &T::charset),
      optional("maxLength", &T::max_length),
  };
};

template <>
struct tav::json::Record<tav::spec::Secret> {
  using T = spec::Secret;
  static constexpr std::string_view name = "Secret";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      defaulted("minAssurance", &T::min_assurance),
      required("grant", &T::grant),
      optional("constraints", &T::constraints),
      optional("source", &T::source),
      defaulted("allowInUnreviewed", &T::allow_in_unreviewed).omit_if_false(),
  };
};

template <>
struct tav::json::Record<tav::spec::Alert> {
  using T = spec::Alert;
  static constexpr std::string_view name = "Alert";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      optional("expr", &T::expr),
      optional("absent", &T::absent),
      required("window", &T::window),
      required("for", &T::for_duration),
      optional("summary", &T::summary),
      optional("description", &T::description),
      defaulted("labels", &T::labels).omit_if_empty(),
  };
};
