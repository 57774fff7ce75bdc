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

// The worker's form of a failed Windows call: the description that the call left on the thread (its
// restricted or COM error information), else the system's message for the result code, then the
// code as "(0x80070005)" with upper-case digits; with no description at all the code alone,
// "0x80070005". A Win32 error number n is the code 0x80070000 plus its low 16 bits. Call it on the
// thread of the failed call, before another COM call can replace what that call left.
std::string windows_failure_text(long hresult);
std::string windows_failure_text_of_error(std::uint32_t code);

}  // namespace tav::platform::win32
