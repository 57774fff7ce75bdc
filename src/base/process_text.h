// The process's own texts, its command line and its environment, as UTF-8 on every system. (On
// Windows the C runtime's narrow forms are in the ANSI code page, which loses what it cannot show.)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

// The arguments after the program's name. `argc` and `argv` are main's; Windows reads its own
// UTF-16 command line instead.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// The value of the variable `name`, or none when it is not set.
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace tav
