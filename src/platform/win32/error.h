// The system's text for a Win32 error code, in the one form the agent shows an OS error:
// "Access is denied. (os error 5)".
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace tav::platform::win32 {

std::string error_text(std::uint32_t code);

// The error of the calling thread's last failed call.
Error last_error();

// An HRESULT's text: "<message> (os error 0x80070005)".
Error com_error(long hresult);

}  // namespace tav::platform::win32
