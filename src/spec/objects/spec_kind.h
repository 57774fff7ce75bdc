// The document kinds as the `spec` library names them: the core's kinds, so that code in
// `tav::spec` writes `SpecKind` like every other type of the object model.
#pragma once

#include "core/spec_kind.h"

namespace tav::spec {

using core::is_valid_name;
using core::kSpecKindNames;
using core::spec_kind_from_name;
using core::spec_kind_name;
using core::SpecKind;

}  // namespace tav::spec
