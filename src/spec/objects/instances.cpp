#include "spec/objects/instances.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/encoding.h"
#include "base/text/quote.h"
#include "base/text/utf8.h"
#include "spec/objects/object.h"
#include "spec/objects/table_keys.h"

namespace tav::spec {
namespace {

constexpr std::array<std::string_view, 5> kInstanceKeys = {"ensure", "options", "merge", "raw", "notes"};

bool is_instance_key(std::string_view key) {
  for (std::string_view known : kInstanceKeys) {
    if (known == key) return true;
  }
  return false;
}

bool is_bare_segment(std::string_view segment) {
  if (segment.empty()) return false;
  for (char c : segment) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

// The character of a `\u{hex}` escape whose "u" stands at `position`, and the length of the escape
// after the backslash; nothing when the text there is no such escape (it then stays a literal "u").
std::optional<std::pair<char32_t, std::size_t>> unicode_escape(std::string_view text, std::size_t position) {
  constexpr std::size_t kMaxDigits = 6;
  if (text.substr(position, 2) != "u{") return std::nullopt;
  std::uint32_t value = 0;
  std::size_t digits = 0;
  for (std::size_t at = position + 2; at < text.size() && digits <= kMaxDigits; ++at, ++digits) {
    const char c = text[at];
    if (c == '}') {
      const bool scalar = value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
      if (digits == 0 || !scalar) return std::nullopt;
      return std::pair{static_cast<char32_t>(value), at + 1 - position};
    }
    const int digit = hex_digit_value(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return std::nullopt;
}

// Reads the escape after a backslash at `position` into `segment` and returns the position after
// it. The escapes of the quoted form (`\t`, `\r`, `\n`, `\0`, `\u{hex}`) stand for their
// characters, so that a written path reads back as itself; any other character after a backslash
// (including a "u" that opens no such escape) stands for itself.
std::size_t read_escape(std::string_view text, std::size_t position, std::string& segment) {
  switch (text[position]) {
    case 't':
      segment += '\t';
      return position + 1;
    case 'r':
      segment += '\r';
      return position + 1;
    case 'n':
      segment += '\n';
      return position + 1;
    case '0':
      segment += '\0';
      return position + 1;
    case 'u':
      if (const auto escape = unicode_escape(text, position)) {
        text::append_utf8(segment, escape->first);
        return position + escape->second;
      }
      break;
    default:
      break;
  }
  const text::DecodedChar escaped = text::decode_char(text, position);
  segment += text.substr(position, escaped.length);
  return position + escaped.length;
}

Result<Ensure> read_ensure(std::string_view name, const json::Value& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text == "present") return Ensure::Present;
    if (text == "absent") return Ensure::Absent;
  }
  return make_error("instances.{}.ensure must be \"present\" or \"absent\"", text::quoted(name));
}

Result<std::set<MergePath>> read_merge(std::string_view name, const json::Value& value) {
  if (!value.is_object()) return make_error("instances.{}.merge must be a table", text::quoted(name));
  std::set<MergePath> paths;
  for (const auto& [key, directive] : value.items()) {
    // The directive is judged before the key, so a bad key with a bad directive reports the directive.
    if (!directive.is_string() || directive.get_ref<const std::string&>() != "append") {
      return make_error("instances.{}.merge.{}: the only directive is append", text::quoted(name),
                        text::quoted(key));
    }
    auto path = parse_merge_path(key);
    if (!path) return make_error("instances.{}.merge: {}", text::quoted(name), path.error().text());
    paths.insert(std::move(path).value());
  }
  return paths;
}

Result<std::optional<std::string>> read_optional_text(std::string_view name, const json::Value& table,
                                                      std::string_view key) {
  const auto found = table.find(key);
  if (found == table.end()) return std::optional<std::string>();
  if (!found->is_string()) return make_error("instances.{}.{} must be a string", text::quoted(name), key);
  return std::optional<std::string>(found->get<std::string>());
}

Result<LayerInstance> read_layer_instance(std::string_view name, const json::Value& value) {
  auto checked = check_table_keys(value, kInstanceKeys);
  if (!checked) return Error(instance_table_error(name, value, checked.error().text()));
  LayerInstance instance;
  if (const auto ensure = value.find("ensure"); ensure != value.end()) {
    TAV_TRY(instance.ensure, read_ensure(name, *ensure));
  }
  if (const auto options = value.find("options"); options != value.end()) {
    if (!options->is_object()) return make_error("instances.{}.options must be a table", text::quoted(name));
    instance.options = *options;
  }
  if (const auto merge = value.find("merge"); merge != value.end()) {
    TAV_TRY(instance.merge, read_merge(name, *merge));
  }
  TAV_TRY(instance.raw, read_optional_text(name, value, "raw"));
  TAV_TRY(instance.notes, read_optional_text(name, value, "notes"));
  return instance;
}

}  // namespace

Result<LayerInstances> read_layer_instances(const json::Value* instances) {
  LayerInstances result;
  if (instances == nullptr) return result;
  if (!instances->is_object()) return Error("instances must be a table");
  for (const auto& [name, value] : instances->items()) {
    TAV_TRY(LayerInstance instance, read_layer_instance(name, value));
    result.emplace(name, std::move(instance));
  }
  return result;
}

Result<TemplateInstances> read_template_instances(const json::Value* instances) {
  if (instances == nullptr) return TemplateInstances{};
  if (!instances->is_object()) return Error("instances must be a table");
  json::Value rest_of_all = json::Value::object();
  std::map<std::string, ForEach> for_each_of;
  for (const auto& [name, value] : instances->items()) {
    if (!value.is_object()) return make_error("instances.{} must be a table", text::quoted(name));
    json::Value rest = value;
    if (const auto for_each = rest.find("forEach"); for_each != rest.end()) {
      auto read = read_with_path<ForEach>(*for_each);
      if (!read) return make_error("instances.{}.forEach: {}", text::quoted(name), read.error().text());
      for_each_of.emplace(name, std::move(read).value());
      rest.erase("forEach");
    }
    for (std::string_view refused : {"ensure", "merge"}) {
      if (rest.contains(refused)) {
        return make_error("instances.{}: template instances take no {}", text::quoted(name), refused);
      }
    }
    rest_of_all.emplace(name, std::move(rest));
  }
  TAV_TRY(LayerInstances layer_instances, read_layer_instances(&rest_of_all));
  TemplateInstances result;
  for (auto& [name, instance] : layer_instances) {
    TemplateInstance entry{.instance = std::move(instance), .for_each = std::nullopt};
    if (const auto found = for_each_of.find(name); found != for_each_of.end()) entry.for_each = found->second;
    result.emplace(name, std::move(entry));
  }
  return result;
}

Result<MergePath> parse_merge_path(std::string_view text) {
  MergePath path;
  std::string segment;
  bool quoted_segment = false;  // the current segment was opened by a double quote
  bool in_quotes = false;
  bool after_quote = false;  // the quoted segment is closed; only "." or the end may follow
  auto end_segment = [&]() -> Result<void> {
    if (segment.empty() && !quoted_segment) return make_error("empty segment in {}", text::quoted(text));
    path.segments.push_back(std::move(segment));
    segment.clear();
    quoted_segment = false;
    after_quote = false;
    return ok();
  };
  for (std::size_t position = 0; position < text.size();) {
    const text::DecodedChar decoded = text::decode_char(text, position);
    const std::string_view bytes = text.substr(position, decoded.length);
    position += decoded.length;
    if (in_quotes) {
      if (bytes == "\\") {
        if (position >= text.size()) return Error("dangling escape");
        position = read_escape(text, position, segment);
      } else if (bytes == "\"") {
        in_quotes = false;
        after_quote = true;
      } else {
        segment += bytes;
      }
      continue;
    }
    if (bytes == ".") {
      TAV_TRY(end_segment());
      continue;
    }
    if (after_quote) {
      return make_error("unexpected {} after quoted segment in {}", text::quoted_char(decoded.value),
                        text::quoted(text));
    }
    if (bytes == "\"" && segment.empty() && !quoted_segment) {
      in_quotes = true;
      quoted_segment = true;
      continue;
    }
    segment += bytes;
  }
  if (in_quotes) return make_error("unterminated quote in {}", text::quoted(text));
  TAV_TRY(end_segment());
  return path;
}

std::string merge_path_text(const MergePath& path) {
  std::string text;
  for (std::size_t index = 0; index < path.segments.size(); ++index) {
    if (index > 0) text += '.';
    const std::string& segment = path.segments[index];
    text += is_bare_segment(segment) ? segment : text::quoted(segment);
  }
  return text;
}

json::Value instances_to_value(const LayerInstances& instances) {
  json::Value result = json::Value::object();
  for (const auto& [name, instance] : instances) {
    json::Value table = json::Value::object();
    if (instance.ensure == Ensure::Absent) table["ensure"] = "absent";
    if (!instance.options.empty()) table["options"] = instance.options;
    if (!instance.merge.empty()) {
      json::Value merge = json::Value::object();
      for (const MergePath& path : instance.merge) merge[merge_path_text(path)] = "append";
      table["merge"] = std::move(merge);
    }
    if (instance.raw) table["raw"] = *instance.raw;
    if (instance.notes) table["notes"] = *instance.notes;
    result[name] = std::move(table);
  }
  return result;
}

std::string instance_table_error(std::string_view name, const json::Value& value,
                                 std::string_view key_message) {
  const std::string plain = fmt::format("instances.{}: {}", text::quoted(name), key_message);
  if (!value.is_object() || value.empty() || name.find('.') != std::string_view::npos) return plain;
  const auto first = value.begin();
  const std::string& first_key = first.key();
  const json::Value& first_value = first.value();
  if (!first_value.is_object()) return plain;
  std::string suggested = fmt::format("{}.{}", name, first_key);
  for (const auto& [key, member] : first_value.items()) {
    if (!is_instance_key(key)) {
      suggested += "." + key;
      break;
    }
  }
  return fmt::format("{}; instance keys are one quoted key: [spec.instances.\"{}\"]", plain, suggested);
}

}  // namespace tav::spec
