// Steps 9 and 12 of the Workload rules: ports, their routes, and the pod monitor that scrapes one of
// them.
#include <fmt/core.h>

#include "base/text/quote.h"
#include "spec/rules/internal/workload_rules.h"
#include "spec/rules/k8s_fields.h"
#include "spec/rules/text_checks.h"
#include "spec/rules/value_rules.h"

namespace tav::spec::workload_internal {
namespace {

constexpr std::size_t kMaxPortNameChars = 15;
constexpr std::size_t kMaxRouteNameChars = 63;
// The port of the Vector API inside the pod.
constexpr std::uint16_t kVectorApiPort = 8686;

// One or more groups of ASCII digits and a unit of ms, h, m or s ("1m30s", "500ms"), nothing else.
bool is_pod_monitor_duration(std::string_view text) {
  if (text.empty()) return false;
  std::size_t position = 0;
  while (position < text.size()) {
    // Each round reads one group. "1m30s" gives "1" with m, then "30" with s, and ends; "30" fails
    // for want of a unit and "m" for want of digits.
    const std::size_t digits_start = position;
    while (position < text.size() && is_digit(text[position])) ++position;
    if (position == digits_start) return false;
    const std::string_view rest = text.substr(position);
    // "ms" must be tried before "m": otherwise "500ms" would be read as 500 minutes, and the "s"
    // left over would fail for having no digits.
    if (rest.starts_with("ms")) {
      position += 2;
    } else if (rest.starts_with('h') || rest.starts_with('m') || rest.starts_with('s')) {
      position += 1;
    } else {
      return false;
    }
  }
  return true;
}

// The caller passes the same `routes` for each port, so a route name must be unique across the
// whole Workload and not just within its port.
void check_routes(Validation& check, const WorkloadPort& port, std::string_view workload_name,
                  bool workload_name_ok, std::set<std::string>& routes) {
  for (const WorkloadRoute& route : port.routes) {
    // Workload "edge" with port "http" gives "edge-http", so two unnamed routes on one port
    // collide. Two accepted names can still make one that is too long: 52 + 1 + 15 = 68
    // characters, above the limit of 63.
    const std::string name = route.name ? *route.name : fmt::format("{}-{}", workload_name, port.name);
    // A name made from a workload name that is refused already is not refused again, but still
    // counts for repeats.
    const bool name_ok = is_dns_label(name, kMaxRouteNameChars);
    // A malformed name that the route gives itself is not inserted and counts as unique, as its
    // form alone earns the finding.
    const bool unique = (name_ok || (!route.name && !workload_name_ok)) ? routes.insert(name).second : true;
    if ((!name_ok && (route.name || workload_name_ok)) || !unique) {
      check.report("workload.route", "spec.ports",
                   fmt::format("route name {} must be a unique DNS label of at most 63 characters",
                               text::quoted(name)));
    }
    if (route.host && !is_dns_subdomain(*route.host)) {
      check.report("workload.route", "spec.ports",
                   fmt::format("route host {} is not a DNS name", text::quoted(*route.host)));
    }
  }
}

}  // namespace

std::set<std::string> check_ports(Validation& check, const Workload& workload, std::string_view workload_name,
                                  bool workload_name_ok) {
  std::set<std::string> ports;
  std::set<std::string> routes;
  for (const WorkloadPort& port : workload.ports) {
    // Only well-formed names enter the set, so a podMonitor that points at a refused name gets a
    // finding of its own. Of two equal names the first stays in the set and the second is
    // reported.
    if (!is_dns_label(port.name, kMaxPortNameChars) || !ports.insert(port.name).second) {
      check.report("workload.port", "spec.ports",
                   fmt::format("port name {} must be a unique DNS label of at most 15 characters",
                               text::quoted(port.name)));
    }
    if (port.port == 0 || port.port == kVectorApiPort) {
      check.report("workload.port", "spec.ports",
                   fmt::format("port {} is not available (8686 is the Vector API's)", port.port));
    }
    // A protocol left out passes with or without routes. The comparison is exact, so "tcp" is
    // refused.
    if (port.protocol && !(*port.protocol == "TCP" || (*port.protocol == "UDP" && port.routes.empty()))) {
      check.report("workload.port", "spec.ports",
                   fmt::format("protocol {}: TCP, or UDP without routes", text::quoted(*port.protocol)));
    }
    check_routes(check, port, workload_name, workload_name_ok, routes);
  }
  return ports;
}

void check_pod_monitor(Validation& check, const WorkloadPodMonitor& monitor,
                       const std::set<std::string>& ports) {
  // `ports` is the set that check_ports returned, so that step has to run first.
  if (!ports.contains(monitor.port)) {
    check.report(
        "workload.pod_monitor", "spec.podMonitor.port",
        fmt::format("podMonitor port {} is not one of the Workload's ports", text::quoted(monitor.port)));
  }
  if (monitor.path && (!monitor.path->starts_with('/') || has_white_space(*monitor.path))) {
    check.report("workload.pod_monitor", "spec.podMonitor.path", "podMonitor path is an absolute URL path");
  }
  // Pointers avoid copying the optionals, and the name beside each serves both the field path and
  // the message.
  const std::pair<std::string_view, const std::optional<std::string>*> durations[] = {
      {"interval", &monitor.interval},
      {"scrapeTimeout", &monitor.scrape_timeout},
  };
  for (const auto& [field, text] : durations) {
    // A duration left out is accepted, but one given as empty text is refused, because at least
    // one group is required.
    if (!*text || is_pod_monitor_duration(**text)) continue;
    check.report(
        "workload.pod_monitor", fmt::format("spec.podMonitor.{}", field),
        fmt::format("podMonitor {} {} is not a duration like 30s or 1m", field, text::quoted(**text)));
  }
}

}  // namespace tav::spec::workload_internal
