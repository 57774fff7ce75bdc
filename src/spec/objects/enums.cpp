/*
 * Looks up a parameter type by its exact name and, without a match, returns an error listing the
 * accepted names.
 */
#include "spec/objects/enums.h"

#include "base/json/messages.h"

namespace tav::spec {

Result<ParamType> param_type_from_name(std::string_view name) {
  if (const auto type = json::enum_from_name<ParamType>(name)) return *type;
  return Error(json::unknown_variant(name, json::Enum<ParamType>::names));
}

}  // namespace tav::spec
