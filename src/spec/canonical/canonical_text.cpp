#include "spec/canonical/canonical_text.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/value.h"
#include "spec/canonical/toml_text.h"

namespace tav::spec {
namespace {

using KeyOrder = std::span<const std::string_view>;

constexpr std::string_view kMetadataOrder[] = {"name", "owner", "description", "labels"};
constexpr std::string_view kParamOrder[] = {"type", "required", "default", "values", "alert", "description"};
constexpr std::string_view kParamReferenceOrder[] = {"param", "each", "format"};
constexpr std::string_view kTargetsReferenceOrder[] = {"targets", "where", "format"};
constexpr std::string_view kBrowserOrder[] = {"startUrl", "allowHosts",  "viewport",    "locale",
                                              "timezone", "colorScheme", "permissions", "geolocation",
                                              "httpAuth", "cookies"};
constexpr std::string_view kDesktopOrder[] = {"app", "args", "allowHosts"};
constexpr std::string_view kUseOrder[] = {"template", "with", "tags", "alertLabels", "notes"};
constexpr std::string_view kAlertOrder[] = {"expr",    "absent",      "window", "for",
                                            "summary", "description", "labels"};
constexpr std::string_view kCaseOrder[] = {"name", "params"};
constexpr std::string_view kStageOrder[] = {"name", "selector", "bakeTime"};
constexpr std::string_view kNotifyOrder[] = {"kind", "url", "on", "secretRef", "repo", "context"};
constexpr std::string_view kCookieOrder[] = {"name",   "value",    "domain",  "path",
                                             "secure", "httpOnly", "sameSite"};
constexpr KeyOrder kNoOrder;

// The order of the `spec` table, by kind.
constexpr std::string_view kLayerSpecOrder[] = {"precedence",  "agentKind", "agentVersions",  "routes",
                                                "selector",    "tags",      "tagsFromLabels", "upgradeTo",
                                                "useDefaults", "uses",      "instances"};
constexpr std::string_view kRouteSpecOrder[] = {"agentKind", "usableBy", "output"};
constexpr std::string_view kSecretSpecOrder[] = {"minAssurance", "grant", "constraints", "source",
                                                 "allowInUnreviewed"};
constexpr std::string_view kTestSpecOrder[] = {"timeout", "selector", "environments", "browser",
                                               "desktop", "evidence", "secrets",      "imports",
                                               "script",  "params",   "files"};
constexpr std::string_view kTestModuleSpecOrder[] = {"script"};
constexpr std::string_view kMonitorSpecOrder[] = {"test",    "interval",    "selector",
                                                  "timeout", "environment", "params"};
constexpr std::string_view kSuiteSpecOrder[] = {
    "tests",       "testSelector", "setup",         "teardown", "selector",   "environment",
    "params",      "matrix",       "matrixExclude", "cases",    "quarantine", "retries",
    "maxParallel", "failFast",     "schedule",      "timezone", "notify"};
constexpr std::string_view kUsageSpecOrder[] = {"selector", "interval", "port", "apps", "web", "products"};
constexpr std::string_view kWorkloadSpecOrder[] = {
    "connector",      "agentKind",   "version",           "image",          "replicas", "labels",
    "podAnnotations", "ports",       "resources",         "persistence",    "volumes",  "maxUnavailable",
    "nodeSelector",   "tolerations", "priorityClassName", "topologySpread", "env",      "podMonitor"};
constexpr std::string_view kRolloutPolicySpecOrder[] = {"appliesTo", "stages", "guardrails"};
constexpr std::string_view kApprovalPolicySpecOrder[] = {"anyHost", "requireExternalRef",
                                                         "externalRefPattern"};
constexpr std::string_view kSettingsSpecOrder[] = {
    "projectedLabels", "hostTag",      "watchInterval",   "pollTimeout",      "upgradeSourceUri",
    "heartbeat",       "status",       "metricLabels",    "failedRunsKept",   "passedRunsKept",
    "suiteRunsKept",   "statusEvents", "agentLogs",       "secretDeliveries", "artifactsUnreferenced",
    "silentAgents",    "diagnostics",  "defaultModel",    "promptAddendum",   "mcp",
    "labels",          "requiredTags", "requiredAnyTags", "forbiddenTags",    "forbiddenAlertLabels"};
constexpr std::string_view kPlacementSpecOrder[] = {"among", "count", "spread", "label", "grace"};
constexpr std::string_view kTemplateSpecOrder[] = {"agentKind", "usableBy",  "useTag",
                                                   "params",    "instances", "alerts"};
constexpr std::string_view kTargetsSpecOrder[] = {"usableBy", "key", "attrs", "max", "limits", "source"};
constexpr std::string_view kPipelineSpecOrder[] = {"layer",    "inputs",   "source",   "profile", "url",
                                                   "username", "password", "usableBy", "senders"};
constexpr std::string_view kAttachmentSpecOrder[] = {"agentKind", "pipeline",     "input",
                                                     "selector",  "measurements", "enabled"};
constexpr std::string_view kEnvironmentSpecOrder[] = {"selector", "values"};

// Indexed by `SpecKind`.
constexpr std::array<KeyOrder, core::kSpecKindCount> kSpecOrders = {
    kLayerSpecOrder,      kRouteSpecOrder,         kSecretSpecOrder,         kTestSpecOrder,
    kTestModuleSpecOrder, kMonitorSpecOrder,       kSuiteSpecOrder,          kUsageSpecOrder,
    kWorkloadSpecOrder,   kRolloutPolicySpecOrder, kApprovalPolicySpecOrder, kSettingsSpecOrder,
    kPlacementSpecOrder,  kTemplateSpecOrder,      kTargetsSpecOrder,        kPipelineSpecOrder,
    kAttachmentSpecOrder, kEnvironmentSpecOrder,
};

// Tables under these keys are written inline (and arrays of tables under them, or under
// `matchExpressions`, on one line).
constexpr std::string_view kInlineTableNames[] = {
    "grant",       "among",        "label",        "attrs",         "hosts",       "labels",
    "limits",      "anyHost",      "forEach",      "selector",      "usableBy",    "viewport",
    "httpAuth",    "appliesTo",    "heartbeat",    "constraints",   "matchLabels", "alertLabels",
    "geolocation", "testSelector", "networkAttrs", "matrixExclude",
};

// Below these keys small tables stay inline.
constexpr std::string_view kCompactingKeys[] = {"tags", "with", "output", "options"};

constexpr std::size_t kMaxParamLineBytes = 120;
constexpr std::size_t kMaxCompactTableBytes = 80;
constexpr std::size_t kMaxCompactTableEntries = 4;

bool is_one_of(std::string_view key, KeyOrder names) {
  return std::find(names.begin(), names.end(), key) != names.end();
}

bool is_inline_table_name(std::string_view key, bool compact) {
  return is_one_of(key, kInlineTableNames) || (compact && key == "browser");
}

bool is_inline_array_name(std::string_view key) {
  return is_one_of(key, kInlineTableNames) || key == "browser" || key == "matchExpressions";
}

// The members of a table, walked without the index texts that `items()` builds for each entry.
const json::Value::object_t& object_of(const json::Value& table) {
  return table.get_ref<const json::Value::object_t&>();
}

bool has_key(const json::Value& table, std::string_view key) { return table.find(key) != table.end(); }

bool has_text(const json::Value& table, std::string_view key) {
  const auto found = table.find(key);
  return found != table.end() && found->is_string();
}

bool is_reference_form(const json::Value& table) {
  if (has_key(table, "secretRef") || has_key(table, "param")) return true;
  const auto each = table.find("each");
  if (each != table.end() && each->is_boolean() && each->get<bool>()) return true;
  if (table.size() == 1 && has_key(table, "label")) return true;
  return has_text(table, "targets");
}

// A non-empty array of tables none of which is a reference form: written as sections.
bool is_plain_table_array(const json::Value& value) {
  if (!value.is_array() || value.empty()) return false;
  return std::all_of(value.begin(), value.end(), [](const json::Value& element) {
    return element.is_object() && !is_reference_form(element);
  });
}

// A table's entry: its key and value, both owned by the table.
struct Member {
  std::string_view key;
  const json::Value* value = nullptr;
};

// The table's entries, the keys of `order` first in that order, then the others in byte order.
std::vector<Member> ordered_members(const json::Value& table, KeyOrder order) {
  const auto& object = object_of(table);
  std::vector<Member> members;
  members.reserve(object.size());
  if (order.empty()) {
    for (const auto& [key, value] : object) members.push_back(Member{key, &value});
    return members;
  }
  // One pass over the table, each key placed by its position in `order` (the others after all of
  // those, in byte order): texts compare only where their lengths agree.
  struct Ranked {
    std::size_t rank;
    Member member;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(object.size());
  for (const auto& [key, value] : object) {
    const auto rank = static_cast<std::size_t>(std::find(order.begin(), order.end(), key) - order.begin());
    ranked.push_back(Ranked{rank, Member{key, &value}});
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Ranked& left, const Ranked& right) { return left.rank < right.rank; });
  for (const Ranked& entry : ranked) members.push_back(entry.member);
  return members;
}

void append_inline_value(std::string& out, const json::Value& value);

void append_inline_table(std::string& out, const json::Value& table, KeyOrder order) {
  out += "{ ";
  bool first = true;
  for (const Member& member : ordered_members(table, order)) {
    if (!first) out += ", ";
    first = false;
    append_toml_key(out, member.key);
    out += " = ";
    append_inline_value(out, *member.value);
  }
  out += " }";
}

// Values are appended to one text, so nested arrays and tables build no texts of their own.
void append_inline_value(std::string& out, const json::Value& value) {
  switch (value.type()) {
    case json::Value::value_t::null:
      out += "\"\"";
      return;
    case json::Value::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case json::Value::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    case json::Value::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case json::Value::value_t::number_float:
      out += toml_float(value.get<double>());
      return;
    case json::Value::value_t::string:
      append_toml_string(out, value.get_ref<const std::string&>());
      return;
    case json::Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const json::Value& element : value) {
        if (!first) out += ", ";
        first = false;
        append_inline_value(out, element);
      }
      out += ']';
      return;
    }
    case json::Value::value_t::object:
      if (has_key(value, "param") || has_key(value, "each")) {
        append_inline_table(out, value, kParamReferenceOrder);
      } else if (has_text(value, "targets")) {
        append_inline_table(out, value, kTargetsReferenceOrder);
      } else if (value.empty()) {
        out += "{}";
      } else {
        append_inline_table(out, value, kNoOrder);
      }
      return;
    default:
      out += "\"\"";  // binary and discarded values do not occur in documents
      return;
  }
}

std::string inline_value_text(const json::Value& value) {
  std::string out;
  append_inline_value(out, value);
  return out;
}

std::string inline_table_ordered(const json::Value& table, KeyOrder order) {
  std::string out;
  append_inline_table(out, table, order);
  return out;
}

// No entry is a table, and none is an array written as sections.
bool has_no_nested_tables(const json::Value& table, bool reference_tables_allowed) {
  return std::none_of(table.begin(), table.end(), [&](const json::Value& value) {
    if (value.is_object()) return !(reference_tables_allowed && is_reference_form(value));
    return is_plain_table_array(value);
  });
}

// The text of a parameter declaration on one line (its keys in declaration order), when it fits.
std::optional<std::string> parameter_line_text(const json::Value& table) {
  if (!has_no_nested_tables(table, /*reference_tables_allowed=*/false)) return std::nullopt;
  std::string text = inline_table_ordered(table, kParamOrder);
  // Only the empty table differs in length between orders ("{  }" here, "{}" inline), and it
  // fits either way.
  if (text.size() > kMaxParamLineBytes) return std::nullopt;
  return text;
}

// The inline text of `table` under `key` when it stays on its key's line.
std::optional<std::string> inline_table_text(std::string_view key, const json::Value& table, bool compact) {
  if (key == "browser" && !compact) {
    const bool plain = std::all_of(object_of(table).begin(), object_of(table).end(), [](const auto& entry) {
      return entry.first == "startUrl" || entry.first == "allowHosts" || entry.first == "viewport";
    });
    if (plain) return inline_value_text(table);
    return std::nullopt;
  }
  if (is_inline_table_name(key, compact) || has_key(table, "secretRef") || table.empty() ||
      has_text(table, "targets")) {
    return inline_value_text(table);
  }
  if (has_key(table, "param") &&
      std::all_of(object_of(table).begin(), object_of(table).end(),
                  [](const auto& entry) { return entry.first == "param" || entry.first == "format"; })) {
    return inline_value_text(table);
  }
  if (!compact || !has_no_nested_tables(table, /*reference_tables_allowed=*/true) ||
      table.size() > kMaxCompactTableEntries) {
    return std::nullopt;
  }
  std::string text = inline_value_text(table);
  if (text.size() > kMaxCompactTableBytes) return std::nullopt;
  return text;
}

// How one entry of a table is written.
enum class EntryForm { KeyLine, TableSection, ArrayOfTables };

struct Entry {
  EntryForm form = EntryForm::KeyLine;
  std::string value_text;  // for a key line
};

// A table's entries in writing order with their forms, worked out once per table: whether the
// table has a header line and how it is written both come from them.
struct ClassifiedMember {
  Member member;
  Entry entry;
};
using ClassifiedTable = std::vector<ClassifiedMember>;

// A table gets its header line when it is empty or writes at least one key line of its own.
bool needs_header(const ClassifiedTable& entries) {
  return entries.empty() || std::any_of(entries.begin(), entries.end(), [](const ClassifiedMember& entry) {
           return entry.entry.form == EntryForm::KeyLine;
         });
}

class Writer {
 public:
  explicit Writer(const CommentIndex& comments) : comments_(comments) {}

  std::string write(const json::Value& document, core::SpecKind kind) {
    // Looked up by views: a literal would make a std::string for every lookup.
    for (const std::string_view key : {std::string_view("apiVersion"), std::string_view("kind")}) {
      const auto found = document.find(key);
      if (found != document.end()) write_key_line({std::string(key)}, key, inline_value_text(*found));
    }
    const auto metadata = document.find(std::string_view("metadata"));
    if (metadata != document.end() && metadata->is_object()) {
      KeyPath header = {"metadata"};
      KeyPath path = header;
      blank_line();
      write_leading(path);
      out_ += "[metadata]\n";
      write_entries(header, path, classify_table(path, *metadata, kMetadataOrder, /*compact=*/false),
                    /*compact=*/false);
    }
    const auto spec = document.find(std::string_view("spec"));
    if (spec != document.end() && spec->is_object()) {
      KeyPath header = {"spec"};
      KeyPath path = header;
      blank_line();
      const ClassifiedTable entries =
          classify_table(path, *spec, kSpecOrders[static_cast<std::size_t>(kind)], /*compact=*/false);
      if (needs_header(entries)) {
        write_leading(path);
        out_ += "[spec]\n";
      } else {
        hold_leading(path);
      }
      write_entries(header, path, entries, /*compact=*/false);
    }
    if (!comments_.trailing.empty()) {
      blank_line();
      for (const std::string& line : comments_.trailing) {
        out_ += line;
        out_ += '\n';
      }
    }
    return std::move(out_);
  }

 private:
  // Before every header and the trailing comments: an empty line, unless the text is empty or
  // already ends with one. Comments held for a table without a header line follow it.
  void blank_line() {
    if (!out_.empty() && !out_.ends_with("\n\n")) out_ += '\n';
    for (const std::string& line : held_) {
      out_ += line;
      out_ += '\n';
    }
    held_.clear();
  }

  // The comments of a table written without a header line stand directly above the first header
  // below it, with no empty line between: read again, they belong to that header, so the
  // canonical text of a canonical text is the same text.
  void hold_leading(const KeyPath& path) {
    const auto found = comments_.leading.find(path);
    if (found == comments_.leading.end()) return;
    held_.insert(held_.end(), found->second.begin(), found->second.end());
  }

  void write_leading(const KeyPath& path) {
    const auto found = comments_.leading.find(path);
    if (found == comments_.leading.end()) return;
    for (const std::string& line : found->second) {
      out_ += line;
      out_ += '\n';
    }
  }

  void write_key_line(const KeyPath& path, std::string_view key, const std::string& value_text) {
    write_leading(path);
    append_toml_key(out_, key);
    out_ += " = ";
    out_ += value_text;
    const auto comment = comments_.inline_comments.find(path);
    if (comment != comments_.inline_comments.end()) {
      out_ += "  ";
      out_ += comment->second;
    }
    out_ += '\n';
  }

  // The context of a table comes from its comment path.
  static bool is_suite_case(const KeyPath& path) {
    return path.size() == 3 && path[0] == "spec" && path[1] == "cases";
  }
  static bool is_parameter_table(const KeyPath& path) { return path.size() == 2 && path[1] == "params"; }
  static bool is_files_table(const KeyPath& path) {
    return path.size() == 2 && (path[1] == "files" || path[1] == "secrets");
  }

  static Entry classify(const KeyPath& path, std::string_view key, const json::Value& value, bool compact) {
    if (value.is_object()) {
      if (is_parameter_table(path)) {
        if (auto text = parameter_line_text(value)) return {EntryForm::KeyLine, std::move(*text)};
      }
      if (is_files_table(path) || (is_suite_case(path) && key == "params")) {
        return {EntryForm::KeyLine, inline_value_text(value)};
      }
      if (auto text = inline_table_text(key, value, compact || key == "with")) {
        return {EntryForm::KeyLine, std::move(*text)};
      }
      return {EntryForm::TableSection, {}};
    }
    if (is_plain_table_array(value) && !is_inline_array_name(key)) return {EntryForm::ArrayOfTables, {}};
    return {EntryForm::KeyLine, inline_value_text(value)};
  }

  static ClassifiedTable classify_table(const KeyPath& path, const json::Value& table, KeyOrder order,
                                        bool compact) {
    ClassifiedTable entries;
    entries.reserve(table.size());
    for (const Member& member : ordered_members(table, order)) {
      entries.push_back(ClassifiedMember{member, classify(path, member.key, *member.value, compact)});
    }
    return entries;
  }

  static KeyOrder section_order(const KeyPath& path) {
    if (path.size() == 2 && path[1] == "browser") return kBrowserOrder;
    if (path.size() == 2 && path[1] == "desktop") return kDesktopOrder;
    if (path.size() == 3 && path[1] == "uses") return kUseOrder;
    if (path.size() == 3 && path[1] == "alerts") return kAlertOrder;
    return kNoOrder;
  }

  static KeyOrder element_order(const KeyPath& array_path) {
    const std::string& key = array_path.back();
    const bool under_spec = array_path.size() == 2 && array_path[0] == "spec";
    if (key == "cases" && under_spec) return kCaseOrder;
    if (key == "stages") return kStageOrder;
    if (key == "notify" && under_spec) return kNotifyOrder;
    if (key == "cookies" && array_path.size() == 3 && array_path[1] == "browser") return kCookieOrder;
    return kNoOrder;
  }

  // Appended piece by piece: no temporary header text is built.
  void write_header(const KeyPath& header, std::string_view open, std::string_view close) {
    out_ += open;
    for (std::size_t index = 0; index < header.size(); ++index) {
      if (index > 0) out_ += '.';
      append_toml_key(out_, header[index]);
    }
    out_ += close;
  }

  // The key lines of a classified table, then its sections and arrays of tables. `header` and
  // `path` are the table's; they grow and shrink as the writer descends, and are as given again
  // on return.
  void write_entries(KeyPath& header, KeyPath& path, const ClassifiedTable& entries, bool compact) {
    for (const ClassifiedMember& entry : entries) {
      if (entry.entry.form != EntryForm::KeyLine) continue;
      path.emplace_back(entry.member.key);
      write_key_line(path, entry.member.key, entry.entry.value_text);
      path.pop_back();
    }
    for (const ClassifiedMember& entry : entries) {
      if (entry.entry.form == EntryForm::KeyLine) continue;
      const std::string_view key = entry.member.key;
      const bool child_compact = compact || is_one_of(key, kCompactingKeys);
      const json::Value& value = *entry.member.value;
      header.emplace_back(key);
      path.emplace_back(key);
      if (entry.entry.form == EntryForm::TableSection) {
        const ClassifiedTable child_entries = classify_table(path, value, section_order(path), child_compact);
        if (needs_header(child_entries)) {
          blank_line();
          write_leading(path);
          write_header(header, "[", "]\n");
        } else {
          hold_leading(path);
        }
        write_entries(header, path, child_entries, child_compact);
      } else {
        const KeyOrder order_of_elements = element_order(path);
        for (std::size_t index = 0; index < value.size(); ++index) {
          path.push_back(std::to_string(index));
          blank_line();
          write_leading(path);
          write_header(header, "[[", "]]\n");
          write_entries(header, path, classify_table(path, value[index], order_of_elements, child_compact),
                        child_compact);
          path.pop_back();
        }
      }
      header.pop_back();
      path.pop_back();
    }
  }

  const CommentIndex& comments_;
  std::string out_;
  std::vector<std::string> held_;  // comments waiting for the next header
};

}  // namespace

std::string write_canonical_text(const json::Value& document, core::SpecKind kind,
                                 const CommentIndex& comments) {
  return Writer(comments).write(document, kind);
}

std::string canonical_text(const json::Value& document, core::SpecKind kind, std::string_view source) {
  return write_canonical_text(document, kind, canonical_walk(source));
}

}  // namespace tav::spec
