#include "agent/wire/value_forms.h"

#include "base/time/rfc3339.h"

namespace tav::json {
namespace {

// Takes the string at the current place, or fails with the invalid-type message.
bool take_text(Input& in, std::string_view expecting, std::string_view& text) {
  Kind kind;
  if (!in.peek(kind)) return false;
  if (kind != Kind::string) return in.fail_invalid_type(expecting);
  return in.take_string(text);
}

}  // namespace

bool Form<Uuid>::read(Input& in, Uuid& out) {
  std::string_view text;
  if (!take_text(in, "a UUID string", text)) return false;
  auto parsed = Uuid::parse_any_form(text);
  if (!parsed) return in.fail(parsed.error().text());
  out = parsed.value();
  return true;
}

void Form<Uuid>::write(Output& out, const Uuid& value) { out.write_string(value.to_string()); }

bool Form<time::Timestamp>::read(Input& in, time::Timestamp& out) {
  std::string_view text;
  if (!take_text(in, "an RFC 3339 timestamp", text)) return false;
  auto parsed = time::parse_rfc3339(text);
  if (!parsed) return in.fail(parsed.error().text());
  out = parsed.value();
  return true;
}

void Form<time::Timestamp>::write(Output& out, const time::Timestamp& value) {
  out.write_string(time::format_rfc3339(value));
}

}  // namespace tav::json
