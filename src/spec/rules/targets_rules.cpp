/*
 * Checks a targets document: where its targets come from, how many there may be and which
 * attributes they carry. check_targets first derives a SourceMode from the source fields that are
 * present, and that mode steers the rest: the two query modes go on to check_query, and
 * check_attributes uses it to choose the form an attribute expression must have. An invalid mode
 * is reported once and does not stop the remaining checks.
 */
#include "spec/rules/targets_rules.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/text/quote.h"
#include "core/glob.h"
#include "core/selector.h"
#include "spec/rules/names.h"
#include "spec/rules/text_checks.h"

namespace tav::spec {
namespace {

enum class SourceMode { Invalid, Ipv4Query, HostQuery, Push, Hosts };

constexpr std::size_t kMaxWapiTextBytes = 128;
constexpr std::size_t kMaxWapiValueBytes = 256;
constexpr std::size_t kMaxViewBytes = 256;
constexpr std::size_t kMaxAttributeChars = 63;
constexpr std::uint32_t kMaxPercent = 100;
constexpr std::uint32_t kMaxPrefixLength = 32;
constexpr std::size_t kMaxAddressChars = 15;
constexpr std::uint32_t kMaxOctet = 255;

// A connection without hosts is a query when an object is named and a push when not; hosts must
// come without connection and object. Other mixes, and a source with none of these, are invalid.
// An object other than Ipv4Address counts as a host query.
SourceMode source_mode(const TargetSource& source) {
  if (source.connection && !source.hosts) {
    if (!source.object) return SourceMode::Push;
    return *source.object == WapiObject::Ipv4Address ? SourceMode::Ipv4Query : SourceMode::HostQuery;
  }
  if (!source.connection && !source.object && source.hosts) return SourceMode::Hosts;
  return SourceMode::Invalid;
}

bool has_query_fields(const TargetSource& source) {
  return source.network_view || !source.networks.empty() || !source.network_attrs.empty() || source.name ||
         source.dns_view;
}

// The value of one or more ASCII digits, at most `limit + 1` once it passes `limit`.
std::uint32_t digits_value(std::string_view digits, std::uint32_t limit) {
  std::uint32_t value = 0;
  for (char c : digits) {
    // Clamping at limit + 1 keeps long digit runs from overflowing and keeps a value past the
    // limit past it. For limit 255, "999" goes 9, 99, 256, and a further digit gives 256 again.
    value = std::min(value * 10 + static_cast<std::uint32_t>(c - '0'), limit + 1);
  }
  return value;
}

// An attribute or pushed column name: a-z first, then a-z, 0-9 and "_", at most 63 in all.
bool is_column_name(std::string_view text) {
  if (text.empty() || text.size() > kMaxAttributeChars || !(text.front() >= 'a' && text.front() <= 'z')) {
    return false;
  }
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || is_digit(c) || c == '_'; });
}

bool is_view(std::string_view view) {
  return !view.empty() && view.size() <= kMaxViewBytes && !has_control_char(view);
}

bool is_ipv4_address(std::string_view text) {
  // 15 is four octets of three digits and three dots, so longer text is refused before it is
  // split.
  if (text.size() > kMaxAddressChars) return false;
  const std::vector<std::string_view> octets = split_text(text, '.');
  return octets.size() == 4 && std::all_of(octets.begin(), octets.end(), [](std::string_view octet) {
           if (octet.empty() || octet.size() > 3 || !std::all_of(octet.begin(), octet.end(), is_digit))
             return false;
           // A lone "0" passes but "01" does not. digits_value subtracts '0' from each character,
           // so the digit test above must come first; "256" yields 256 and is refused.
           return (octet.size() == 1 || octet.front() != '0') && digits_value(octet, kMaxOctet) <= kMaxOctet;
         });
}

bool is_prefix_length(std::string_view text) {
  // One leading "+" is accepted, and so are leading zeros: "+8" and "08" both read as 8, while
  // "33" is over the limit.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return false;
  return digits_value(text, kMaxPrefixLength) <= kMaxPrefixLength;
}

// Expects one of the two query modes: anything but Ipv4Query is treated as a host query.
void check_query(Validation& check, const TargetSource& source, SourceMode mode) {
  if (mode == SourceMode::Ipv4Query) {
    if (source.name || source.dns_view) {
      check.report("targets.query", "spec.source", "name and dnsView are for record:host");
    }
    // The two flags are equal when both lists are given or both are missing, so this asks for
    // exactly one of them. Two networks without attributes compare false with true and pass.
    if (source.networks.empty() == source.network_attrs.empty()) {
      check.report("targets.query", "spec.source", "ipv4address takes networks or networkAttrs");
    }
    for (const std::string& network : source.networks) {
      if (is_ipv4_network(network)) continue;
      check.report("targets.query", "spec.source.networks",
                   fmt::format("{} is not an IPv4 network in CIDR notation", text::quoted(network)));
    }
    for (const auto& [key, value] : source.network_attrs) {
      if (check_wapi_text(key) && value.size() <= kMaxWapiValueBytes && !has_control_char(value)) continue;
      check.report("targets.query", "spec.source.networkAttrs",
                   fmt::format("invalid extensible attribute {}", text::quoted(key)));
    }
  } else {
    if (source.network_view || !source.networks.empty() || !source.network_attrs.empty()) {
      check.report("targets.query", "spec.source",
                   "networkView, networks and networkAttrs are for ipv4address");
    }
    if (!source.name) {
      check.report("targets.query", "spec.source", "record:host takes a name pattern");
    } else if (auto glob = core::compile_glob(*source.name); !glob) {
      check.report("targets.query", "spec.source.name",
                   fmt::format("name {}: {}", text::quoted(*source.name), glob.error().text()));
    }
  }
  // Both views are looked at in either mode, so a malformed view of the wrong kind brings two
  // findings.
  for (const auto* view : {&source.network_view, &source.dns_view}) {
    if (*view && !is_view(**view)) {
      check.report("targets.query", "spec.source", fmt::format("invalid view {}", text::quoted(**view)));
    }
  }
}

// Nothing when `expression` is a source field that `mode` fills, else the explanation.
std::optional<std::string_view> attribute_problem(SourceMode mode, std::string_view expression) {
  const auto after = [expression](std::string_view prefix) -> std::optional<std::string_view> {
    if (!expression.starts_with(prefix)) return std::nullopt;
    return expression.substr(prefix.size());
  };
  switch (mode) {
    case SourceMode::Ipv4Query: {
      // The two prefixes cannot both match, so the order of the attempts does not matter.
      // "network.extattrs.Site" fails the first and leaves "Site" for the text check.
      auto attribute = after("extattrs.");
      if (!attribute) attribute = after("network.extattrs.");
      if (attribute && check_wapi_text(*attribute)) return std::nullopt;
      return "is not extattrs.<attribute> or network.extattrs.<attribute>";
    }
    case SourceMode::HostQuery: {
      const auto attribute = after("extattrs.");
      if (attribute && check_wapi_text(*attribute)) return std::nullopt;
      return "is not extattrs.<attribute>";
    }
    case SourceMode::Push:
      if (is_column_name(expression)) return std::nullopt;
      return "is not a column name ([a-z][a-z0-9_]*)";
    case SourceMode::Hosts: {
      const auto label = after("labels.");
      if (label && core::check_label_key(*label)) return std::nullopt;
      return "is not labels.<label key>";
    }
    // check_targets has reported the source by now, and without a valid mode there is no form to
    // hold expressions to.
    case SourceMode::Invalid:
      break;
  }
  return std::nullopt;
}

void check_attributes(Validation& check, const Targets& targets, SourceMode mode) {
  for (const auto& [name, expression] : targets.attrs) {
    const std::string field = field_key("spec.attrs", name);
    // The name and the expression are judged apart, so one attribute can bring two findings. The
    // three reserved names are well formed but still refused.
    if (!is_column_name(name) || name == "key" || name == "address" || name == "name") {
      check.report("targets.attr", field,
                   fmt::format("attribute {} must match [a-z][a-z0-9_]* and not be key, address or name",
                               text::quoted(name)));
    }
    if (const auto problem = attribute_problem(mode, expression)) {
      check.report("targets.attr", field,
                   fmt::format("attribute {}: {} {}", name, text::quoted(expression), *problem));
    }
  }
}

}  // namespace

// Used for extensible attribute names, both as keys of networkAttrs and inside attribute
// expressions, so a name refused in one place is refused in the other.
bool check_wapi_text(std::string_view text) {
  return !text.empty() && text.size() <= kMaxWapiTextBytes && !has_control_char(text) &&
         text.find_first_of("=~,&") == std::string_view::npos;
}

bool is_ipv4_network(std::string_view text) {
  // Splits at the first slash; a second one falls into the prefix part and fails its digit test.
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  return is_ipv4_address(text.substr(0, slash)) && is_prefix_length(text.substr(slash + 1));
}

void check_targets(Validation& check, const Targets& targets) {
  const TargetSource& source = targets.source;
  const SourceMode mode = source_mode(source);
  if (mode == SourceMode::Invalid) {
    check.report("targets.source", "spec.source",
                 "source names a connection (with an Infoblox query or for pushes) or hosts, not both");
  } else if ((mode == SourceMode::Push || mode == SourceMode::Hosts) && has_query_fields(source)) {
    check.report("targets.source", "spec.source",
                 "query fields (networkView, networks, networkAttrs, name, dnsView) need an object");
  }
  // Runs in any mode, also after an invalid source.
  if (source.connection && !is_team_slug(*source.connection)) {
    check.report("spec.invalid_name", "spec.source.connection",
                 fmt::format("invalid connection name {}", text::quoted(*source.connection)));
  }
  if (mode == SourceMode::Ipv4Query || mode == SourceMode::HostQuery) check_query(check, source, mode);
  if (targets.max == 0 || targets.max > kMaxTargets) {
    check.report("targets.max", "spec.max", fmt::format("max is 1 to {}", kMaxTargets));
  }
  // 100 passes, and an absent percentage is not checked.
  if (targets.limits.removed_percent && *targets.limits.removed_percent > kMaxPercent) {
    check.report("targets.limits", "spec.limits", "removedPercent is at most 100");
  }
  check_attributes(check, targets, mode);
}

}  // namespace tav::spec
