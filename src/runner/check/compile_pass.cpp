#include "runner/check/internal/compile_pass.h"

#include <memory>
#include <utility>

#include "runner/engine/script_error.h"

namespace tav::runner::check::internal {
namespace {

// The engine's allocations for one compile; bounds what a hostile script text can make it take.
constexpr std::size_t kCompileMemoryLimit = std::size_t{64} << 20;
// The stack the engine's parser may use below the point where the runtime is created; deeper
// nesting is a syntax error ("stack overflow"). Well inside any thread's stack.
constexpr std::size_t kCompileStackLimit = std::size_t{256} << 10;

struct RuntimeDeleter {
  void operator()(JSRuntime* runtime) const { JS_FreeRuntime(runtime); }
};
struct ContextDeleter {
  void operator()(JSContext* context) const { JS_FreeContext(context); }
};

// A JS value owned by this scope.
class Value {
 public:
  Value(JSContext* context, JSValue value) : context_(context), value_(value) {}
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value() { JS_FreeValue(context_, value_); }

  JSValueConst get() const { return value_; }

 private:
  JSContext* context_;
  JSValue value_;
};

}  // namespace

CompileProblem thrown_problem(JSContext* context, JSValueConst thrown) {
  engine::ScriptError error = engine::report_uncaught(context, thrown);
  return CompileProblem{error.line, std::move(error.message)};
}

std::optional<CompileProblem> compile_problem(std::string_view script) {
  const std::unique_ptr<JSRuntime, RuntimeDeleter> runtime(JS_NewRuntime());
  if (!runtime) return CompileProblem{std::nullopt, "the script engine could not start (out of memory)"};
  JS_SetMemoryLimit(runtime.get(), kCompileMemoryLimit);
  JS_SetMaxStackSize(runtime.get(), kCompileStackLimit);
  const std::unique_ptr<JSContext, ContextDeleter> context(JS_NewContext(runtime.get()));
  if (!context) return CompileProblem{std::nullopt, "the script engine could not start (out of memory)"};

  if (script.find('\0') != std::string_view::npos)
    return CompileProblem{std::nullopt, "script contains a NUL byte"};
  // The engine reads up to a terminating NUL (the script's name is a literal, which has one).
  const std::string terminated(script);
  const Value compiled(
      context.get(), JS_Eval(context.get(), terminated.c_str(), terminated.size(), engine::kScriptName.data(),
                             JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_COMPILE_ONLY));
  if (!JS_IsException(compiled.get())) return std::nullopt;
  const Value thrown(context.get(), JS_GetException(context.get()));
  return thrown_problem(context.get(), thrown.get());
}

}  // namespace tav::runner::check::internal
