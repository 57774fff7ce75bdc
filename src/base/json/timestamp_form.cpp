/*
 * Turns a JSON string into an instant and back; `out` is assigned only after the text has parsed,
 * so a failed read leaves it unchanged.
 */
#include "base/json/timestamp_form.h"

#include "base/time/rfc3339.h"

namespace tav::json {

bool Form<time::Timestamp>::read(Input& in, time::Timestamp& out) {
  std::string_view text;
  if (!detail::take_string(in, "an RFC 3339 timestamp", text)) return false;
  auto parsed = time::parse_rfc3339(text);
  if (!parsed) return in.fail(parsed.error().text());
  out = parsed.value();
  return true;
}

void Form<time::Timestamp>::write(Output& out, const time::Timestamp& value) {
  out.write_string(time::format_rfc3339(value));
}

}  // namespace tav::json
