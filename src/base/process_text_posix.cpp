/*
 * Copies main's arguments and getenv's values byte for byte, with no UTF-8 check; a variable set
 * to nothing yields an empty string, not none.
 */
#include <cstdlib>

#include "base/process_text.h"

namespace tav {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace tav
