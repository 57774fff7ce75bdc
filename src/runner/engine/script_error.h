// How a failed script is described: the text of what it threw and the line of `test.js` it came
// from, and how such a line is pointed back at the test's own script or at a test module.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <quickjs.h>

#include "spec/js_module/bundler.h"

namespace tav::runner::engine {

// The outcome of a failed script.
struct ScriptError {
  std::string message;
  // The line in `test.js`, when known.
  std::optional<std::uint32_t> line;
  // How many bytes of the message were left out past `api::kScriptTextBytes`: what the script
  // threw is kept no longer than the run keeps it (`api::keep_script_text`).
  std::uint64_t left_out = 0;

  friend bool operator==(const ScriptError&, const ScriptError&) = default;
};

// The name under which a test's script is evaluated, and which its stack lines carry.
inline constexpr std::string_view kScriptName = "test.js";

// The text and line of a value the script threw. An Error gives "{name}: {message}" (the message
// alone when the name is missing, empty or "Error") and the line of its stack or its lineNumber; a
// string gives itself; either text cut to its first `api::kScriptTextBytes` bytes; anything else "uncaught
// {type}" ("uncaught int", "uncaught array", "uncaught promise", "uncaught proxy", "uncaught object"), with
// no line. Reads properties of the value, which may run the script's getters; a getter that throws counts as
// a missing property. No exception is left pending. The script check words what a compile throws with it too.
ScriptError report_uncaught(JSContext* context, JSValueConst thrown);

// What ends the script when a promise is left rejected without a handler: its reason itself when it
// is an Error or a string (told by `report_uncaught` as a throw is), else the string "uncaught (in
// promise) " followed by the reason as the script's `print` shows a value ({"code":42}, undefined,
// 42, [1,2], Symbol(s); its string form when it has no JSON text), its first
// `api::kScriptTextBytes` bytes. Takes `reason` over. Reads the reason as `print` does, which may
// run the script's getters, `toJSON` or `toString`; what they throw is dropped. The exception value
// when the engine's memory ran out, its error then thrown.
JSValue rejection_thrown(JSContext* context, JSValue reason);

// The line of the innermost frame of `test.js` in a stack text: the digits after the first
// "test.js:". None when there is no such frame, no digit or a number above 4294967295.
std::optional<std::uint32_t> script_line_from_stack(std::string_view stack);

}  // namespace tav::runner::engine
