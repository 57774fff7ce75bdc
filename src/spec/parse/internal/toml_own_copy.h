// toml++ compiled header-only into the including translation unit, in an inline namespace of the
// includer's choosing, reporting faults as values rather than exceptions. Included through
// toml_1_0.h or toml_1_1.h only, which name the namespace (TAV_TOML_INLINE_NAMESPACE) and whether
// the features of TOML 1.1 are on (TAV_TOML_UNRELEASED_FEATURES).
//
// The two configurations share every name of toml++: compiled under the library's own namespace
// (toml::v3), both copies would define inline functions with the same symbols, and the linker would
// keep one of them for both readers. Each copy therefore lives in its own namespace and must be the
// only toml++ of its translation unit. No program links the distribution's shared toml++: loading
// it cost every start of the agent.
#pragma once

#ifdef TOMLPLUSPLUS_H
#error "toml++ is already included in another configuration: include one per translation unit"
#endif
#if !defined(TAV_TOML_INLINE_NAMESPACE) || !defined(TAV_TOML_UNRELEASED_FEATURES)
#error "include toml_1_0.h or toml_1_1.h, which configure this copy of toml++"
#endif

#undef TOML_SHARED_LIB
#define TOML_SHARED_LIB 0
#undef TOML_HEADER_ONLY
#define TOML_HEADER_ONLY 1
#undef TOML_ENABLE_UNRELEASED_FEATURES
#define TOML_ENABLE_UNRELEASED_FEATURES TAV_TOML_UNRELEASED_FEATURES
#undef TOML_EXCEPTIONS
#define TOML_EXCEPTIONS 0

// The namespace macros are fixed by the configuration header; redefine them before any other
// header of toml++ opens its namespace.
#include <toml++/impl/preprocessor.h>
#if TOML_LANG_UNRELEASED != TAV_TOML_UNRELEASED_FEATURES || !TOML_HEADER_ONLY || TOML_EXCEPTIONS
#error "toml++ did not take the configuration asked for"
#endif
#undef TOML_NAMESPACE_START
#define TOML_NAMESPACE_START \
  namespace toml {           \
  inline namespace TAV_TOML_INLINE_NAMESPACE
#undef TOML_NAMESPACE
#define TOML_NAMESPACE ::toml::TAV_TOML_INLINE_NAMESPACE

#include <toml++/toml.h>
