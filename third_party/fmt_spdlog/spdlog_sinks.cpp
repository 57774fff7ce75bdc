// The compiled part of spdlog's console and file sinks, with the factories that libspdlog exports
// for them.
#include <spdlog/async.h>
#include <spdlog/details/console_globals.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/ansicolor_sink-inl.h>
#include <spdlog/sinks/basic_file_sink-inl.h>
#include <spdlog/sinks/rotating_file_sink-inl.h>
#include <spdlog/sinks/stdout_color_sinks-inl.h>
#include <spdlog/sinks/stdout_sinks-inl.h>

#include <mutex>

namespace spdlog {

template class sinks::ansicolor_sink<details::console_mutex>;
template class sinks::ansicolor_sink<details::console_nullmutex>;
template class sinks::ansicolor_stdout_sink<details::console_mutex>;
template class sinks::ansicolor_stdout_sink<details::console_nullmutex>;
template class sinks::ansicolor_stderr_sink<details::console_mutex>;
template class sinks::ansicolor_stderr_sink<details::console_nullmutex>;

template class sinks::stdout_sink_base<details::console_mutex>;
template class sinks::stdout_sink_base<details::console_nullmutex>;
template class sinks::stdout_sink<details::console_mutex>;
template class sinks::stdout_sink<details::console_nullmutex>;
template class sinks::stderr_sink<details::console_mutex>;
template class sinks::stderr_sink<details::console_nullmutex>;

template class sinks::basic_file_sink<std::mutex>;
template class sinks::basic_file_sink<details::null_mutex>;
template class sinks::rotating_file_sink<std::mutex>;
template class sinks::rotating_file_sink<details::null_mutex>;

// The same four factories for each kind of console logger, synchronous and asynchronous.
#define TAV_SPDLOG_CONSOLE_FACTORIES(factory)                                                      \
  template std::shared_ptr<logger> stdout_color_mt<factory>(const std::string&, color_mode);     \
  template std::shared_ptr<logger> stdout_color_st<factory>(const std::string&, color_mode);     \
  template std::shared_ptr<logger> stderr_color_mt<factory>(const std::string&, color_mode);     \
  template std::shared_ptr<logger> stderr_color_st<factory>(const std::string&, color_mode);     \
  template std::shared_ptr<logger> stdout_logger_mt<factory>(const std::string&);                \
  template std::shared_ptr<logger> stdout_logger_st<factory>(const std::string&);                \
  template std::shared_ptr<logger> stderr_logger_mt<factory>(const std::string&);                \
  template std::shared_ptr<logger> stderr_logger_st<factory>(const std::string&);
TAV_SPDLOG_CONSOLE_FACTORIES(synchronous_factory)
TAV_SPDLOG_CONSOLE_FACTORIES(async_factory)
#undef TAV_SPDLOG_CONSOLE_FACTORIES

}  // namespace spdlog
