// The runner configuration that the server hands to a runner ("config"): its monitors, its usage
// settings and the secret values that the monitors' tests use.
//
// The runner only reads these records from the server; it writes them only into `config.json`,
// indented, with the secret values taken out first. Duration texts and product patterns are kept
// as written: the service loop and the usage collection parse them when they apply the
// configuration, so a bad one never makes the configuration unreadable.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json/record.h"
#include "base/json/value.h"
#include "core/glob.h"
#include "spec/objects/compiled_test.h"

namespace tav::agent::wire {

// What becomes of usage of an application that no product claims: not counted, or counted under
// the product "other".
enum class UnmappedPolicy : std::uint8_t { Drop, Bucket };

struct UsageProduct {
  std::string name;
  std::vector<std::string> match;  // glob patterns
  friend bool operator==(const UsageProduct&, const UsageProduct&) = default;
};

// The globs of one usage product's `match` patterns, in order, each pattern lower-cased (ASCII
// letters only) before it is compiled. Fails at the first pattern that does not compile with
// "product <name quoted>: pattern <pattern as configured, quoted>: <the compiler's text>".
Result<std::vector<core::Glob>> compile_product_patterns(std::string_view name,
                                                         const std::vector<std::string>& patterns);

struct UsageWeb {
  std::vector<std::string> domains;
  std::string idle_threshold;  // a duration text
  friend bool operator==(const UsageWeb&, const UsageWeb&) = default;
};

struct UsageConfig {
  std::string object;
  std::string interval;  // a duration text
  std::uint16_t port = 0;
  UnmappedPolicy unmapped = UnmappedPolicy::Drop;
  std::vector<UsageProduct> products;
  std::optional<UsageWeb> web;
  friend bool operator==(const UsageConfig&, const UsageConfig&) = default;
};

struct TavolinAgentMonitor {
  std::string name;
  std::string interval;         // a duration text
  std::string timeout;          // a duration text
  spec::TavolinAgentTest test;  // the compiled test; its browser and desktop sections read per run
  friend bool operator==(const TavolinAgentMonitor&, const TavolinAgentMonitor&) = default;
};

struct TavolinAgentConfig {
  std::uint32_t abi = 0;  // carried and written back unchanged; it means nothing to the runner
  std::int64_t revision = 0;
  std::vector<TavolinAgentMonitor> monitors;
  std::optional<UsageConfig> usage;
  // Secret values by secret name: never logged, never stored.
  std::map<std::string, std::string> secrets;
  friend bool operator==(const TavolinAgentConfig&, const TavolinAgentConfig&) = default;
};

// Reads the whole answer body of the configuration request. Fails with the JSON reader's message
// and place; nothing of a refused configuration is used.
Result<TavolinAgentConfig> read_agent_config(std::string_view body);

// The indented text of a configuration as `config.json` nests it (`secrets` left out when empty).
std::string write_agent_config(const TavolinAgentConfig& config);

}  // namespace tav::agent::wire

template <>
struct tav::json::Enum<tav::agent::wire::UnmappedPolicy> {
  static constexpr std::string_view name = "UnmappedPolicy";
  static constexpr std::array<std::string_view, 2> names = {"drop", "bucket"};
  static constexpr bool one_key_table = true;
};

template <>
struct tav::json::Record<tav::agent::wire::UsageProduct> {
  using T = tav::agent::wire::UsageProduct;
  static constexpr std::string_view name = "UsageProduct";
  static constexpr auto members = std::tuple{
      required("name", &T::name),
      required("match", &T::match),
  };
};

template <>
struct tav::json::Record<tav::agent::wire::UsageWeb> {
  using T = tav::agent::wire::UsageWeb;
  static constexpr std::string_view name = "UsageWeb";
  static constexpr auto members = std::tuple{
      required("domains", &T::domains),
      required("idle_threshold", &T::idle_threshold),
  };
};

template <>
struct tav::json::Record<tav::agent::wire::UsageConfig> {
  using T = tav::agent::wire::UsageConfig;
  static constexpr std::string_view name = "UsageConfig";
  static constexpr auto members = std::tuple{
      required("object", &T::object),      required("interval", &T::interval),
      required("port", &T::port),          required("unmapped", &T::unmapped),
      defaulted("products", &T::products), optional("web", &T::web).omit_if_none(),
  };
};

template <>
struct tav::json::Record<tav::agent::wire::TavolinAgentMonitor> {
  using T = tav::agent::wire::TavolinAgentMonitor;
  static constexpr std::string_view name = "TavolinAgentMonitor";
  static constexpr auto members = std::tuple{
      required("name", &T::name),
      required("interval", &T::interval),
      required("timeout", &T::timeout),
      required("test", &T::test),
  };
};

template <>
struct tav::json::Record<tav::agent::wire::TavolinAgentConfig> {
  using T = tav::agent::wire::TavolinAgentConfig;
  static constexpr std::string_view name = "TavolinAgentConfig";
  static constexpr auto members = std::tuple{
      required("abi", &T::abi),
      required("revision", &T::revision),
      required("monitors", &T::monitors),
      optional("usage", &T::usage).omit_if_none(),
      defaulted("secrets", &T::secrets).omit_if_empty().secret(),
  };
};
