// The compiled test that dispatched cases and the monitors of a runner configuration carry.
//
// Held as its JSON value for now (read as any JSON, written back as given, its object members in
// byte order); the typed test record of the specification library takes this place, and every
// message that carries a test names this one type.
#pragma once

#include "base/json/value.h"

namespace tav::agent {

using CompiledTest = json::Value;

}  // namespace tav::agent
