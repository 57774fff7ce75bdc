// toml++ with the features of TOML 1.1, compiled header-only into the including translation unit
// (namespace toml::v3_tav_toml11). Include it in place of <toml++/toml.h>, in a translation unit of
// its own: see toml_own_copy.h.
#pragma once

#ifdef TAV_TOML_1_0
#error "toml_1_0.h and toml_1_1.h configure toml++ differently: include one per translation unit"
#endif
#define TAV_TOML_1_1 1

#define TAV_TOML_INLINE_NAMESPACE v3_tav_toml11
#define TAV_TOML_UNRELEASED_FEATURES 1
#include "spec/parse/internal/toml_own_copy.h"
