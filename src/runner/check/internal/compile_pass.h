// The script check's first pass: the engine compiles the script without running it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <quickjs.h>

namespace tav::runner::check::internal {

// Why the engine refuses a script, with the line in "test.js" when the engine names one.
struct CompileProblem {
  std::optional<std::uint32_t> line;
  std::string text;
};

// What the compile threw, told as the runner tells any value a script throws (engine::report_uncaught):
// the checker and a run word the same value alike.
CompileProblem thrown_problem(JSContext* context, JSValueConst thrown);

// Compiles `script` as a global, non-strict script named "test.js" in a fresh engine runtime
// (64 MiB of memory, 256 KiB of stack) that is created, used and freed on the calling thread;
// nothing runs. None when it compiles. A NUL byte is refused before the engine sees the text;
// nesting too deep for the stack limit is a problem, never a crash.
std::optional<CompileProblem> compile_problem(std::string_view script);

}  // namespace tav::runner::check::internal
