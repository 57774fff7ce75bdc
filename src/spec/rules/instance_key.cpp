/*
 * Decides whether a dotted instance key has the shape its agent kind requires.
 * `check_instance_key` splits the key at dots and sends Alloy keys to their own check; for the
 * other kinds the first part must be one of the kind's sections. Settings keys are judged before
 * plugin keys, because the general section-and-plugin rule would also accept `settings` with other
 * words after it. Each failure quotes the whole key.
 */
#include "spec/rules/instance_key.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <vector>

#include "base/text/quote.h"
#include "spec/rules/text_checks.h"

namespace tav::spec {
namespace {

using core::AgentKind;

constexpr std::string_view kTelegrafSections[] = {"inputs",      "outputs",      "processors",
                                                  "aggregators", "secretstores", "settings"};
constexpr std::string_view kElasticSections[] = {"inputs", "settings"};
constexpr std::string_view kVectorSections[] = {"sources", "transforms", "sinks", "enrichment_tables",
                                                "settings"};
constexpr std::string_view kLogstashSections[] = {"input", "filter", "output"};

// The empty result makes the section search fail, so a TavolinAgent key is refused whatever it
// holds. Alloy keys are checked before this is called.
std::span<const std::string_view> sections_of(AgentKind kind) {
  switch (kind) {
    case AgentKind::Telegraf:
      return kTelegrafSections;
    case AgentKind::ElasticAgent:
      return kElasticSections;
    case AgentKind::Vector:
      return kVectorSections;
    case AgentKind::Logstash:
      return kLogstashSections;
    case AgentKind::TavolinAgent:
    case AgentKind::Alloy:
      break;
  }
  return {};
}

// The second part of a settings key: vector calls its settings "global", the others "agent".
std::string_view settings_word(AgentKind kind) { return kind == AgentKind::Vector ? "global" : "agent"; }

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// One or more of a-z, 0-9, "_" and, with `dash`, "-".
bool is_word(std::string_view part, bool dash) {
  // The test for empty is needed because `all_of` holds for an empty part, as in `inputs..x`.
  return !part.empty() && std::all_of(part.begin(), part.end(), [dash](char c) {
    return is_lower_or_digit(c) || c == '_' || (dash && c == '-');
  });
}

bool is_alloy_label(std::string_view part) {
  return is_word(part, /*dash=*/false) && !(part.front() >= '0' && part.front() <= '9');
}

Result<void> check_alloy_key(std::string_view key, std::span<const std::string_view> parts) {
  // A label `web_1` fits, while `web-1` and `1web` do not. The size test runs first so that
  // `first` and `back` have parts to work on.
  const bool fits =
      parts.size() >= 3 && all_plain_segments(parts.first(parts.size() - 1)) && is_alloy_label(parts.back());
  if (fits) return ok();
  return make_error(
      "instance key {}: alloy keys are component ids, <namespace>.<type>.<label> with a label of "
      "[a-z_][a-z0-9_]*",
      text::quoted(key));
}

}  // namespace

Result<void> check_instance_key(AgentKind kind, std::string_view key) {
  const std::vector<std::string_view> parts = split_text(key, '.');
  if (kind == AgentKind::Alloy) return check_alloy_key(key, parts);
  const std::span<const std::string_view> sections = sections_of(kind);
  if (std::find(sections.begin(), sections.end(), parts.front()) == sections.end()) {
    return make_error("instance key {}: section must be one of {}", text::quoted(key),
                      fmt::join(sections, ", "));
  }
  if (parts.front() == "settings") {
    const std::string_view word = settings_word(kind);
    // For Vector the second part must be `global`, so `settings.agent` fails. The size test has to
    // precede both `parts[1]` and `subspan(2)`.
    const bool fits = parts.size() >= 2 && parts[1] == word &&
                      all_plain_segments(std::span<const std::string_view>(parts).subspan(2));
    if (fits) return ok();
    return make_error("instance key {}: settings keys are settings.{}[.<part>]", text::quoted(key), word);
  }
  if (kind == AgentKind::ElasticAgent) {
    // Settings keys have returned above, so the section is `inputs` here.
    if (parts.size() == 2 && is_word(parts[1], /*dash=*/true)) return ok();
    return make_error("instance key {}: elastic-agent inputs are inputs.<id>", text::quoted(key));
  }
  // A dash is allowed in the name but not in the plugin: `inputs.cpu.my-host` passes and
  // `inputs.my-cpu` fails. A dot in the name makes a fourth part, which is refused.
  const bool fits = (parts.size() == 2 || parts.size() == 3) && is_word(parts[1], /*dash=*/false) &&
                    (parts.size() == 2 || is_word(parts[2], /*dash=*/true));
  if (fits) return ok();
  return make_error("instance key {} must be <section>.<plugin>[.<name>]", text::quoted(key));
}

}  // namespace tav::spec
