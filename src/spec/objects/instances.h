// The instances of Layer and Template documents: sections of a collector agent's configuration, each
// under its name in the `instances` table of the document's `spec`, and the dotted paths of their
// `merge` tables.
//
// An instance table holds at most "ensure" ("present" or "absent"; present when absent), "options"
// (a table, kept exactly as written), "merge" (a table from a merge path to the one directive
// "append"), "raw" and "notes" (texts). A Template instance may hold "forEach" and may not hold
// "ensure" or "merge". Instances are read, checked and written in ascending byte order of their
// names; a reader stops at the first instance whose shape is wrong and gives one message, every
// instance name in it quoted.
//
// A merge path is written like a TOML dotted key: segments joined by ".", a segment in double quotes
// taking any characters. In quotes, the escapes of the quoted form of messages (`\t`, `\r`, `\n`,
// `\0`, `\u{hex}`) stand for their characters and a backslash before any other character makes it
// literal, so `merge_path_text` reads back as the same path. "a.b" and "\"a\".b" are the same path;
// "\"a.b\"" is the single segment a.b.
#pragma once

#include <compare>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/value.h"
#include "spec/objects/param.h"

namespace tav::spec {

enum class Ensure { Present, Absent };

// A non-empty list of segments; a segment is empty only when it was written quoted. Paths order by
// their segments' bytes, a path before the longer ones that it begins.
struct MergePath {
  std::vector<std::string> segments;
  friend auto operator<=>(const MergePath&, const MergePath&) = default;
  friend bool operator==(const MergePath&, const MergePath&) = default;
};

struct LayerInstance {
  Ensure ensure = Ensure::Present;
  json::Value options = json::Value::object();  // any table, as written
  std::set<MergePath> merge;
  std::optional<std::string> raw;
  std::optional<std::string> notes;
  friend bool operator==(const LayerInstance&, const LayerInstance&) = default;
};

// `instance.ensure` is always present and `instance.merge` always empty.
struct TemplateInstance {
  LayerInstance instance;
  std::optional<ForEach> for_each;
  friend bool operator==(const TemplateInstance&, const TemplateInstance&) = default;
};

using LayerInstances = std::map<std::string, LayerInstance>;
using TemplateInstances = std::map<std::string, TemplateInstance>;

// The instances under `instances` (null: the key is absent, giving no instances). Fails with
// "instances must be a table", "instances.<name>: <key check's message>[; hint]",
// "instances.<name>.ensure must be \"present\" or \"absent\"", "instances.<name>.options must be a
// table", "instances.<name>.merge must be a table", "instances.<name>.merge.<path>: the only
// directive is append" (both quoted), "instances.<name>.merge: <path message>" or
// "instances.<name>.<raw|notes> must be a string".
Result<LayerInstances> read_layer_instances(const json::Value* instances);

// The same for a Template, which also fails with "instances.<name> must be a table",
// "instances.<name>.forEach: <reader's message>" and "instances.<name>: template instances take no
// <ensure|merge>" (in that order for one instance).
Result<TemplateInstances> read_template_instances(const json::Value* instances);

// Reads one merge key. Fails with "empty segment in <text>", "unterminated quote in <text>",
// "dangling escape" or "unexpected '<c>' after quoted segment in <text>" (texts quoted).
Result<MergePath> parse_merge_path(std::string_view text);

// Each segment bare when it is non-empty and only ASCII letters, digits, "-" and "_", otherwise
// quoted; joined with ".".
std::string merge_path_text(const MergePath& path);

// The written form: per instance only "ensure" = "absent" when absent, "options" and "merge" when
// not empty, "raw" and "notes" when given (so an instance with nothing to say is an empty table).
json::Value instances_to_value(const LayerInstances& instances);

// The message for an instance whose table fails the key check with `key_message`. When the
// instance looks like a header written with unquoted dots ([spec.instances.inputs.cpu] makes the
// instance inputs hold a table cpu), the message suggests the one quoted key it meant.
std::string instance_table_error(std::string_view name, const json::Value& value,
                                 std::string_view key_message);

}  // namespace tav::spec
