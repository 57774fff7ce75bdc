// The two lists the script check's token walk fills.
#pragma once

#include <string>
#include <vector>

namespace tav::runner::check::internal {

struct Findings {
  std::vector<std::string> plain;  // code "test.script", in token order
  std::vector<std::string> coded;  // code "test.desktop_shell_key", listed after every plain finding
};

}  // namespace tav::runner::check::internal
