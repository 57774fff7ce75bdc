// The result type of every operation of the async kit: a value, or the error code that Asio or the
// operating system reported (`operation_aborted` for a cancelled wait, `eof`, `timed_out`, ...).
// Error codes rather than `tav::Error` texts, because callers branch on them; a caller that reports
// one to a person adds its context and `message()`.
#pragma once

#include <boost/system/error_code.hpp>

#include "base/error.h"

namespace tav::async {

template <typename T = void>
using IoResult = Result<T, boost::system::error_code>;

}  // namespace tav::async
