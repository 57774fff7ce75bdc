#include "runner/check/internal/compile_pass.h"

#include <memory>

#include <fmt/format.h>

extern "C" {
#include <quickjs.h>
}

#include "base/text/number.h"

namespace tav::runner::check::internal {
namespace {

// The engine's allocations for one compile; bounds what a hostile script text can make it take.
constexpr std::size_t kCompileMemoryLimit = std::size_t{64} << 20;
// The stack the engine's parser may use below the point where the runtime is created; deeper
// nesting is a syntax error ("stack overflow"). Well inside any thread's stack.
constexpr std::size_t kCompileStackLimit = std::size_t{256} << 10;
constexpr const char* kScriptName = "test.js";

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
  Value property(const char* name) const {
    return Value(context_, JS_GetPropertyStr(context_, value_, name));
  }

  // The value's text as the engine converts it; none when that fails.
  std::optional<std::string> text() const {
    const char* chars = JS_ToCString(context_, value_);
    if (chars == nullptr) {
      JS_FreeValue(context_, JS_GetException(context_));
      return std::nullopt;
    }
    std::string copy(chars);
    JS_FreeCString(context_, chars);
    return copy;
  }

 private:
  JSContext* context_;
  JSValue value_;
};

// The line of the innermost frame in the script: the digits after the first "test.js:".
std::optional<std::uint32_t> line_from_stack(std::string_view stack) {
  const std::string marker = fmt::format("{}:", kScriptName);
  const std::size_t found = stack.find(marker);
  if (found == std::string_view::npos) return std::nullopt;
  std::size_t end = found + marker.size();
  while (end < stack.size() && stack[end] >= '0' && stack[end] <= '9') ++end;
  return text::parse_integer<std::uint32_t>(stack.substr(found + marker.size(), end - found - marker.size()),
                                            /*allow_plus=*/false);
}

const char* type_name(JSContext* context, JSValueConst value) {
  switch (JS_VALUE_GET_TAG(value)) {
    case JS_TAG_UNINITIALIZED:
      return "uninitialized";
    case JS_TAG_UNDEFINED:
      return "undefined";
    case JS_TAG_NULL:
      return "null";
    case JS_TAG_BOOL:
      return "bool";
    case JS_TAG_INT:
      return "int";
    case JS_TAG_FLOAT64:
      return "float";
    case JS_TAG_STRING:
      return "string";
    case JS_TAG_SYMBOL:
      return "symbol";
    case JS_TAG_EXCEPTION:
      return "exception";
    case JS_TAG_MODULE:
      return "module";
    case JS_TAG_BIG_INT:
      return "big_int";
    default:
      break;
  }
  if (JS_IsArray(context, value) == 1) return "array";
  if (JS_IsConstructor(context, value)) return "constructor";
  if (JS_IsFunction(context, value)) return "function";
  return "object";
}

// What the compile threw, as the runner reports an uncaught value: "Name: message" for an Error
// (the message alone for a plain Error), a thrown string as it is, else "uncaught <type>".
CompileProblem read_thrown(JSContext* context, JSValueConst thrown) {
  if (JS_IsError(context, thrown)) {
    const Value error(context, JS_DupValue(context, thrown));
    const Value message_value = error.property("message");
    const std::string message =
        JS_IsUndefined(message_value.get()) ? std::string() : message_value.text().value_or("");
    const Value name_value = error.property("name");
    const std::optional<std::string> name =
        JS_IsString(name_value.get()) ? name_value.text() : std::optional<std::string>();
    std::optional<std::uint32_t> line;
    if (const Value stack = error.property("stack"); !JS_IsUndefined(stack.get())) {
      if (const auto stack_text = stack.text()) line = line_from_stack(*stack_text);
    }
    if (!line) {
      const Value line_number = error.property("lineNumber");
      double number = -1;
      if (JS_IsNumber(line_number.get()) && JS_ToFloat64(context, &number, line_number.get()) == 0 &&
          number >= 0 && number <= 4294967295.0 &&
          number == static_cast<double>(static_cast<std::uint32_t>(number))) {
        line = static_cast<std::uint32_t>(number);
      }
    }
    if (!name || name->empty() || *name == "Error") return CompileProblem{line, message};
    return CompileProblem{line, fmt::format("{}: {}", *name, message)};
  }
  if (JS_IsString(thrown)) {
    return CompileProblem{std::nullopt, Value(context, JS_DupValue(context, thrown)).text().value_or("")};
  }
  return CompileProblem{std::nullopt, fmt::format("uncaught {}", type_name(context, thrown))};
}

}  // namespace

std::optional<CompileProblem> compile_problem(std::string_view script) {
  const std::unique_ptr<JSRuntime, RuntimeDeleter> runtime(JS_NewRuntime());
  if (!runtime) return CompileProblem{std::nullopt, "the script engine could not start (out of memory)"};
  JS_SetMemoryLimit(runtime.get(), kCompileMemoryLimit);
  JS_SetMaxStackSize(runtime.get(), kCompileStackLimit);
  const std::unique_ptr<JSContext, ContextDeleter> context(JS_NewContext(runtime.get()));
  if (!context) return CompileProblem{std::nullopt, "the script engine could not start (out of memory)"};

  if (script.find('\0') != std::string_view::npos)
    return CompileProblem{std::nullopt, "script contains a NUL byte"};
  // The engine reads up to a terminating NUL.
  const std::string terminated(script);
  const Value compiled(context.get(), JS_Eval(context.get(), terminated.c_str(), terminated.size(),
                                              kScriptName, JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_COMPILE_ONLY));
  if (!JS_IsException(compiled.get())) return std::nullopt;
  const Value thrown(context.get(), JS_GetException(context.get()));
  return read_thrown(context.get(), thrown.get());
}

}  // namespace tav::runner::check::internal
