#include "spec/rules/usage_rules.h"

#include <fmt/core.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "core/duration.h"
#include "core/glob.h"

namespace tav::spec {
namespace {

constexpr std::string_view kOtherProduct = "other";

bool is_product_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

void check_products(Validation& check, const Usage& usage) {
  std::set<std::string_view> names;
  for (std::size_t index = 0; index < usage.products.size(); ++index) {
    const Product& product = usage.products[index];
    const std::string field = field_index("spec.products", index);
    if (!is_product_name(product.name)) {
      check.report("usage.product_name", field + ".name",
                   fmt::format("product name {} must match [a-z0-9_-]+", text::quoted(product.name)));
    } else if (!names.insert(product.name).second) {
      check.report("usage.product_name", field + ".name",
                   fmt::format("product {} is named twice", text::quoted(product.name)));
    }
    if (product.name == kOtherProduct) {
      check.report(
          "usage.product_name", field + ".name",
          fmt::format("{} is the name unmatched apps are reported under", text::quoted(product.name)));
    }
    if (product.match.empty()) {
      check.report("usage.product_match", field + ".match", "a product needs at least one match pattern");
    }
    for (std::size_t pattern_index = 0; pattern_index < product.match.size(); ++pattern_index) {
      const std::string& pattern = product.match[pattern_index];
      if (auto glob = core::compile_glob(pattern); !glob) {
        check.report("usage.product_match", field_index(field + ".match", pattern_index),
                     fmt::format("pattern {}: {}", text::quoted(pattern), glob.error().text()));
      }
    }
  }
}

void check_web(Validation& check, const UsageWeb& web) {
  if (web.domains.empty()) {
    check.report("usage.web_domains", "spec.web.domains",
                 "web.domains lists the domains to count; without one, remove web");
  }
  std::map<std::string, std::string_view> domains_by_key;
  for (std::size_t index = 0; index < web.domains.size(); ++index) {
    const std::string& domain = web.domains[index];
    const std::string field = field_index("spec.web.domains", index);
    if (auto glob = core::compile_glob(domain); !glob) {
      check.report("usage.web_domains", field,
                   fmt::format("domain {}: {}", text::quoted(domain), glob.error().text()));
      continue;
    }
    if (domain.empty() || domain == "*") {
      check.report("usage.web_domains", field, "a domain allowlist cannot be \"*\"");
      continue;
    }
    std::string key = web_domain_key(domain);
    auto [stored, inserted] = domains_by_key.try_emplace(key, domain);
    if (inserted) continue;
    check.report("usage.web_domains", field,
                 fmt::format("{} and {} would both be reported as {}", text::quoted(domain),
                             text::quoted(stored->second), text::quoted(key)));
    stored->second = domain;
  }
  if (web.idle_threshold && !core::parse_duration(*web.idle_threshold)) {
    check.report("spec.invalid_duration", "spec.web.idleThreshold",
                 fmt::format("invalid idleThreshold {}", text::quoted(*web.idle_threshold)));
  }
}

}  // namespace

std::string web_domain_key(std::string_view domain) {
  domain = text::trim_white_space(domain);
  while (domain.starts_with("*.")) domain.remove_prefix(2);
  std::string key(domain);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

void check_usage(Validation& check, const Usage& usage) {
  if (const auto interval = check.duration(usage.interval, "spec.interval");
      interval && interval->seconds < kMinUsageIntervalSeconds) {
    check.report("usage.interval", "spec.interval",
                 "interval is at least 1h: the source reports whole hours");
  }
  if (usage.port < kMinUsagePort) check.report("usage.port", "spec.port", "port is above 1023");
  if (usage.apps.unmapped && *usage.apps.unmapped != "drop" && *usage.apps.unmapped != "bucket") {
    check.report("usage.unmapped", "spec.apps.unmapped",
                 fmt::format("unmapped is drop or bucket, not {}", text::quoted(*usage.apps.unmapped)));
  }
  check_products(check, usage);
  if (usage.web) check_web(check, *usage.web);
}

}  // namespace tav::spec
