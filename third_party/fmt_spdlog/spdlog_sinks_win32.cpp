// The compiled part of spdlog's Windows console sinks, which its colour console loggers (the
// default logger among them) are made of on Windows.
#include <spdlog/details/console_globals.h>
#include <spdlog/sinks/wincolor_sink-inl.h>

namespace spdlog {

template class sinks::wincolor_sink<details::console_mutex>;
template class sinks::wincolor_sink<details::console_nullmutex>;
template class sinks::wincolor_stdout_sink<details::console_mutex>;
template class sinks::wincolor_stdout_sink<details::console_nullmutex>;
template class sinks::wincolor_stderr_sink<details::console_mutex>;
template class sinks::wincolor_stderr_sink<details::console_nullmutex>;

}  // namespace spdlog
