// toml++ as the distribution builds it (a shared library, TOML 1.0). Include it in place of
// <toml++/toml.h>, in a translation unit of its own: see toml_1_1.h.
#pragma once

#ifdef TAV_TOML_1_1
#error "toml_1_0.h and toml_1_1.h configure toml++ differently: include one per translation unit"
#endif
#define TAV_TOML_1_0 1

#include <toml++/toml.h>
