/*
 * Carries a UUID through a JSON string; text that does not parse becomes a failure on the input,
 * with `out` left unchanged.
 */
#include "base/json/uuid_form.h"

namespace tav::json {

bool Form<Uuid>::read(Input& in, Uuid& out) {
  std::string_view text;
  if (!detail::take_string(in, "a UUID string", text)) return false;
  auto parsed = Uuid::parse_any_form(text);
  if (!parsed) return in.fail(parsed.error().text());
  out = parsed.value();
  return true;
}

void Form<Uuid>::write(Output& out, const Uuid& value) { out.write_string(value.to_string()); }

}  // namespace tav::json
