// The body of a Usage document: which agents sample application and web usage, how often, the
// port of their usage metrics, named products of application patterns, what becomes of
// applications no product matches, and which web domains are counted.
//
// Only the structure is read: the interval, the port's range, the word for unmatched applications,
// product names, patterns and domains are judged by validation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/selector.h"
#include "spec/objects/object.h"
#include "spec/objects/value_forms.h"

namespace tav::spec {

struct Product {
  std::string name;
  std::vector<std::string> match;  // glob patterns of applications
  friend bool operator==(const Product&, const Product&) = default;
};

struct UsageApps {
  std::optional<std::string> unmapped;  // "drop" or "bucket", kept as written
  friend bool operator==(const UsageApps&, const UsageApps&) = default;
};

struct UsageWeb {
  std::vector<std::string> domains;
  std::optional<std::string> idle_threshold;  // a duration text
  friend bool operator==(const UsageWeb&, const UsageWeb&) = default;
};

struct Usage {
  core::Selector selector;
  std::string interval;  // a duration text
  std::uint16_t port = 0;
  std::vector<Product> products;  // in the order given
  UsageApps apps;
  std::optional<UsageWeb> web;  // unset: no web usage is counted
  friend bool operator==(const Usage&, const Usage&) = default;
};

}  // namespace tav::spec

template <>
struct tav::json::Record<tav::spec::Product> {
  using T = spec::Product;
  static constexpr std::string_view name = "Product";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("name", &T::name),
      required("match", &T::match),
  };
};

template <>
struct tav::json::Record<tav::spec::UsageApps> {
  using T = spec::UsageApps;
  static constexpr std::string_view name = "UsageApps";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      optional("unmapped", &T::unmapped),
  };
};

template <>
struct tav::json::Record<tav::spec::UsageWeb> {
  using T = spec::UsageWeb;
  static constexpr std::string_view name = "UsageWeb";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("domains", &T::domains),
      optional("idleThreshold", &T::idle_threshold),
  };
};

template <>
struct tav::json::Record<tav::spec::Usage> {
  using T = spec::Usage;
  static constexpr std::string_view name = "Usage";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("selector", &T::selector), required("interval", &T::interval),
      required("port", &T::port),         defaulted("products", &T::products).omit_if_empty(),
      defaulted("apps", &T::apps),  // written also when nothing is set: {}
      optional("web", &T::web),
  };
};
