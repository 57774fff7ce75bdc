// Printing and small helpers shared by the bundler's tests.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "spec/js_module/module_error.h"

namespace tav::spec::js_module {

// gtest finds these through argument-dependent lookup, so failures show the error texts.
inline void PrintTo(const ModuleError& error, std::ostream* out) { *out << fmt_module_error(error); }

inline std::vector<std::string> error_texts(const ModuleErrors& errors) {
  std::vector<std::string> texts;
  for (const ModuleError& error : errors) texts.push_back(fmt_module_error(error));
  return texts;
}

}  // namespace tav::spec::js_module
