// The operating system's description of a failure, in the one form the agent shows it.
#pragma once

#include <string>
#include <system_error>

namespace tav::platform {

// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// The same for an error code of the standard library's file system calls.
std::string os_error_text(const std::error_code& error);

}  // namespace tav::platform
