// The instant type of the program: a UTC time point with nanosecond precision.
#pragma once

#include <chrono>

namespace tav::time {

// Nanoseconds since the Unix epoch, leap seconds not counted (the system clock's scale). Its range,
// 1677-09-21 to 2262-04-11, bounds every instant that the readers accept.
using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

}  // namespace tav::time
