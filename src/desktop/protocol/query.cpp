#include "desktop/protocol/query.h"

#include <utility>

namespace tav::desktop {

std::string_view pointer_need_name(PointerNeed pointer) { return json::enum_name(pointer); }

}  // namespace tav::desktop

namespace tav::json {

bool Form<desktop::Nested<desktop::Query>>::read(Input& in, desktop::Nested<desktop::Query>& out) {
  Kind kind;
  if (!in.peek(kind)) return false;
  if (kind == Kind::Null) {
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

}  // namespace tav::json
