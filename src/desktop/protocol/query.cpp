#include "desktop/protocol/query.h"

#include <array>

#include "base/json/messages.h"
#include "base/json/value.h"
#include "desktop/protocol/request_record_internal.h"

namespace tav::desktop {
namespace {

constexpr std::array<std::string_view, 4> kPointerNeedNames = {"no", "always", "click", "wheel"};

bool pointer_need_from_str(json::Input& in, std::string_view name, PointerNeed& out) {
  for (std::size_t index = 0; index < kPointerNeedNames.size(); ++index) {
    if (kPointerNeedNames[index] != name) continue;
    out = static_cast<PointerNeed>(index);
    return true;
  }
  return in.fail(json::unknown_variant(name, kPointerNeedNames));
}

void write_optional_text(json::Output& out, std::string_view name, const std::optional<std::string>& text) {
  if (!text) return;
  out.write_key(name);
  out.write_string(*text);
}

}  // namespace

std::string_view pointer_need_name(PointerNeed pointer) {
  return kPointerNeedNames[static_cast<std::size_t>(pointer)];
}

}  // namespace tav::desktop

namespace tav::json {

bool Form<desktop::PointerNeed>::read(Input& in, desktop::PointerNeed& out) {
  Kind kind;
  if (!in.peek(kind)) return false;
  if (kind == Kind::string) {
    std::string_view name;
    if (!in.take_string(name)) return false;
    return desktop::pointer_need_from_str(in, name, out);
  }
  if (kind != Kind::object) return in.fail_invalid_type("string or map");
  // The table form: one member, the mode's name, with nothing in it.
  Value table;
  if (!in.take_any(table)) return false;
  const auto& members = table.get_ref<const Value::object_t&>();
  if (members.size() != 1) return in.fail(invalid_value(describe_map(), "map with a single key"));
  const auto& [name, content] = *members.begin();
  if (!desktop::pointer_need_from_str(in, name, out)) return false;
  if (content.is_null() || (content.is_object() && content.empty())) return true;
  const PathSegment segment{name};
  return in.fail(invalid_type(describe(content), "unit"), std::span(&segment, 1));
}

void Form<desktop::PointerNeed>::write(Output& out, desktop::PointerNeed value) {
  out.write_string(desktop::pointer_need_name(value));
}

bool Form<desktop::Query>::read(Input& in, desktop::Query& out) {
  return desktop::internal::read_request_record(in, out);
}

void Form<desktop::Query>::write(Output& out, const desktop::Query& query) {
  out.begin_object();
  desktop::write_optional_text(out, "role", query.role);
  desktop::write_optional_text(out, "name", query.name);
  desktop::write_optional_text(out, "text", query.text);
  desktop::write_optional_text(out, "automationId", query.automation_id);
  desktop::write_optional_text(out, "className", query.class_name);
  desktop::write_optional_text(out, "ocr", query.ocr);
  desktop::write_optional_text(out, "window", query.window);
  if (query.within) {
    out.write_key("within");
    write(out, *query.within);
  }
  if (query.exact) {
    out.write_key("exact");
    out.write_bool(true);
  }
  out.end_object();
}

bool Form<desktop::Nested<desktop::Query>>::read(Input& in, desktop::Nested<desktop::Query>& out) {
  Kind kind;
  if (!in.peek(kind)) return false;
  if (kind == Kind::null) {
    out.reset();
    return in.take_null();
  }
  desktop::Query query;
  if (!json::read(in, query)) return false;
  out = std::move(query);
  return true;
}

void Form<desktop::Nested<desktop::Query>>::write(Output& out, const desktop::Nested<desktop::Query>& query) {
  if (!query) return out.write_null();
  json::write(out, *query);
}

bool Form<desktop::Need>::read(Input& in, desktop::Need& out) {
  return desktop::internal::read_request_record(in, out);
}

void Form<desktop::Need>::write(Output& out, const desktop::Need& need) {
  out.begin_object();
  if (need.enabled) {
    out.write_key("enabled");
    out.write_bool(true);
  }
  if (need.editable) {
    out.write_key("editable");
    out.write_bool(true);
  }
  out.write_key("pointer");
  json::write(out, need.pointer);
  out.end_object();
}

bool Form<desktop::DismissRule>::read(Input& in, desktop::DismissRule& out) {
  return desktop::internal::read_request_record(in, out);
}

void Form<desktop::DismissRule>::write(Output& out, const desktop::DismissRule& rule) {
  out.begin_object();
  out.write_key("window");
  out.write_string(rule.window);
  if (rule.click) {
    out.write_key("click");
    json::write(out, *rule.click);
  }
  desktop::write_optional_text(out, "press", rule.press);
  out.end_object();
}

}  // namespace tav::json
