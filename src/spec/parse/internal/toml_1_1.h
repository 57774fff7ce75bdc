// toml++ with the features of TOML 1.1, compiled header-only into the including translation unit.
//
// The distribution's toml++ is a shared library built for TOML 1.0, and the two configurations
// share every name: a header-only copy would define inline functions with the library's own
// symbols, and the linker would then pick one copy for both readers. This copy therefore lives in
// a namespace of its own (toml::v3_tav_toml11 in place of toml::v3), reports faults as values
// rather than exceptions, and must be the only toml++ of its translation unit.
#pragma once

#ifdef TOMLPLUSPLUS_H
#error "toml++ is already included in its shared-library configuration"
#endif
#ifdef TAV_TOML_1_0
#error "toml_1_0.h and toml_1_1.h configure toml++ differently: include one per translation unit"
#endif
#define TAV_TOML_1_1 1

#undef TOML_SHARED_LIB
#define TOML_SHARED_LIB 0
#undef TOML_HEADER_ONLY
#define TOML_HEADER_ONLY 1
#undef TOML_ENABLE_UNRELEASED_FEATURES
#define TOML_ENABLE_UNRELEASED_FEATURES 1
#undef TOML_EXCEPTIONS
#define TOML_EXCEPTIONS 0

// The namespace macros are fixed by the configuration header; redefine them before any other
// header of toml++ opens its namespace.
#include <toml++/impl/preprocessor.h>
#if !TOML_LANG_UNRELEASED || !TOML_HEADER_ONLY || TOML_EXCEPTIONS
#error "toml++ did not take the configuration of TOML 1.1"
#endif
#undef TOML_NAMESPACE_START
#define TOML_NAMESPACE_START \
  namespace toml {           \
  inline namespace v3_tav_toml11
#undef TOML_NAMESPACE
#define TOML_NAMESPACE ::toml::v3_tav_toml11

#include <toml++/toml.h>
