// nlohmann's JSON library, as every file of the project includes it: with the library's own checks
// (JSON_ASSERT) on in every build and reported as an exception.
//
// Those checks guard what the library leaves to its caller, above all a member read from a read-only
// value that does not have it (`value["name"]` on a const object, or through a JSON pointer), and
// the element of an iterator at the end (`front()` of an empty array). With the library's default,
// assert(), such a read aborts the program in a debug build and, with NDEBUG, reads past the end of
// the object's map: undefined behaviour, on nothing more than a browser or server answer of an
// unexpected shape. Here a failed check throws `json::CheckFailed` in every build instead. (An index
// past the end of a read-only array is not checked at all: its callers check the size.)
//
// An exception, not an abort: the agent is coroutines on Asio, and an exception that a coroutine
// throws travels to whoever awaits it and ends at the task's spawn point (`async::spawn_logged`
// logs it, `Runtime::run` turns it into an error), as the library's own exceptions do (a `get<T>()`
// of the wrong kind, an `at()` of a missing member). Scripts reach the steps over a channel, so none
// crosses the script engine's C frames. One answer of an odd shape then ends the task that read it,
// not the agent with every run in it. Where nothing can catch it (a noexcept function, a thread's
// body) it ends in std::terminate, which prints the exception's text first: no worse than the abort,
// and never the silent read of the release build.
//
// The build defines JSON_ASSERT as TAV_JSON_ASSERT for every target (the top CMakeLists.txt), so a
// file that included <nlohmann/json.hpp> without this header would not compile, rather than quietly
// get assert() and a second, different copy of the library's inline functions.
#pragma once

#include <stdexcept>
#include <string>

namespace tav::json {

// A check of nlohmann's library failed; the text names the check and where the library makes it.
class CheckFailed : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

namespace detail {

[[noreturn]] inline void check_failed(const char* condition, const char* file, int line) {
  throw CheckFailed(std::string(file) + ":" + std::to_string(line) + ": JSON check failed: " + condition);
}

}  // namespace detail
}  // namespace tav::json

// A function call rather than a throw expression: the library checks inside noexcept functions too,
// where compilers warn of a throw that can only terminate.
#define TAV_JSON_ASSERT(condition)                     \
  (static_cast<bool>(condition) ? static_cast<void>(0) \
                                : ::tav::json::detail::check_failed(#condition, __FILE__, __LINE__))

#include <nlohmann/json.hpp>
