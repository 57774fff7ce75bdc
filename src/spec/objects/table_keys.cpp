/*
 * Checks a table's keys against an allowed list and reads the team names of a spec table. The team
 * reader runs the key check first, so a stray key or a non-table fails before `teams` is looked
 * up.
 */
#include "spec/objects/table_keys.h"

#include <algorithm>
#include <array>

#include "base/json/value.h"
#include "base/text/quote.h"
#include "spec/objects/object.h"

namespace tav::spec {

Result<const json::Value*> check_table_keys(const json::Value& value,
                                            std::span<const std::string_view> allowed) {
  if (!value.is_object()) return Error("expected a table");
  for (const auto& [key, member] : value.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      return make_error("unknown field {}", text::quoted(key));
    }
  }
  // The result points at the caller's own value, so it is valid only while that value lives.
  return &value;
}

Result<std::vector<std::string>> read_usable_by(const json::Value& spec) {
  const auto usable_by = spec.find("usableBy");
  if (usable_by == spec.end()) return std::vector<std::string>{};
  static constexpr std::array<std::string_view, 1> kKeys = {"teams"};
  TAV_TRY(check_table_keys(*usable_by, kKeys));
  const auto teams = usable_by->find("teams");
  if (teams == usable_by->end()) return std::vector<std::string>{};
  auto read = read_with_path<std::vector<std::string>>(*teams);
  if (!read) return make_error("usableBy.teams: {}", read.error().text());
  return std::move(read).value();
}

}  // namespace tav::spec
