#include "runner/engine/script_error.h"

#include <limits>
#include <utility>

#include <fmt/core.h>
#include <quickjs_shim.h>

#include "base/text/number.h"
#include "base/text/quote.h"
#include "base/text/utf8.h"
#include "runner/api/evidence_text.h"
#include "runner/engine/internal/js_text.h"

namespace tav::runner::engine {
namespace {

// The engine's name for the type of a value that is neither an Error nor a string.
std::string_view type_name(JSContext* context, JSValueConst value) {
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
  if (!JS_IsObject(value)) return "object";
  // A revoked proxy, or a chain of proxies too deep for the stack, makes the question fail with an
  // exception of its own: it is dropped (the value is still told, as the proxy it is), so that no
  // pending exception outlives the report.
  const int is_array = JS_IsArray(context, value);
  if (is_array < 0) JS_FreeValue(context, JS_GetException(context));
  if (is_array > 0) return "array";
  if (JS_IsConstructor(context, value)) return "constructor";
  if (JS_IsFunction(context, value)) return "function";
  if (tav_js_is_promise(value)) return "promise";
  if (tav_js_is_proxy(value)) return "proxy";
  return "object";
}

// A property of `object`; undefined when reading it threw (the exception is cleared).
JSValue property(JSContext* context, JSValueConst object, const char* name) {
  JSValue value = JS_GetPropertyStr(context, object, name);
  if (JS_IsException(value)) {
    JS_FreeValue(context, JS_GetException(context));
    return tav_js_undefined();
  }
  return value;
}

// `value` as an unsigned 32-bit line when it is a whole number in range.
std::optional<std::uint32_t> line_number(JSValueConst value) {
  double number = 0;
  if (JS_VALUE_GET_TAG(value) == JS_TAG_INT) {
    number = JS_VALUE_GET_INT(value);
  } else if (JS_VALUE_GET_TAG(value) == JS_TAG_FLOAT64) {
    number = JS_VALUE_GET_FLOAT64(value);
  } else {
    return std::nullopt;
  }
  if (!(number >= 0 && number <= std::numeric_limits<std::uint32_t>::max()) ||
      number != static_cast<double>(static_cast<std::uint64_t>(number))) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(number);
}

// At most `api::kScriptTextBytes` of `text`, cut at a character boundary, with what was left out.
ScriptError cut_error(std::string text, std::uint64_t left_out, std::optional<std::uint32_t> line) {
  const std::size_t keep = text::clip_bytes(text, api::kScriptTextBytes).size();
  left_out += text.size() - keep;
  text.resize(keep);
  return ScriptError{std::move(text), line, left_out};
}

ScriptError report_error_object(JSContext* context, JSValueConst error) {
  internal::JsTextHead message;
  JSValue message_value = property(context, error, "message");
  if (!JS_IsUndefined(message_value)) {
    message = internal::js_text_head(context, message_value, api::kScriptTextBytes).value_or(message);
  }
  JS_FreeValue(context, message_value);

  std::optional<std::string> name;
  std::uint64_t name_left_out = 0;
  JSValue name_value = property(context, error, "name");
  if (JS_IsString(name_value)) {
    if (auto head = internal::js_text_head(context, name_value, api::kScriptTextBytes)) {
      name = std::move(head->text);
      name_left_out = head->left_out;
    }
  }
  JS_FreeValue(context, name_value);

  std::optional<std::uint32_t> line;
  JSValue stack_value = property(context, error, "stack");
  if (!JS_IsUndefined(stack_value)) {
    if (auto stack = internal::js_to_text(context, stack_value)) line = script_line_from_stack(*stack);
  }
  JS_FreeValue(context, stack_value);
  if (!line) {
    JSValue line_value = property(context, error, "lineNumber");
    line = line_number(line_value);
    JS_FreeValue(context, line_value);
  }

  if (!name || name->empty() || *name == "Error")
    return cut_error(std::move(message.text), message.left_out, line);
  return cut_error(fmt::format("{}: {}", *name, message.text), name_left_out + message.left_out, line);
}

// `value` as the prelude's `print` shows it: undefined as "undefined", a value with a JSON text as
// that text, any other as its string form (a symbol as Symbol(description)); the engine's type name
// when even that throws. At most `api::kScriptTextBytes` bytes.
std::string shown_value(JSContext* context, JSValueConst value) {
  if (JS_IsUndefined(value)) return "undefined";
  if (JS_IsSymbol(value)) {
    JSValue description = property(context, value, "description");
    auto text = JS_IsString(description) ? internal::js_text_head(context, description, api::kScriptTextBytes)
                                         : std::nullopt;
    JS_FreeValue(context, description);
    return fmt::format("Symbol({})", text ? text->text : "");
  }
  const JSValue undefined = tav_js_undefined();
  JSValue json = JS_JSONStringify(context, value, undefined, undefined);
  if (JS_IsException(json)) {
    JS_FreeValue(context, JS_GetException(context));
  } else if (JS_IsString(json)) {
    auto text = internal::js_text_head(context, json, api::kScriptTextBytes);
    JS_FreeValue(context, json);
    if (text) return std::move(text->text);
  } else {
    JS_FreeValue(context, json);
  }
  if (auto text = internal::js_text_head(context, value, api::kScriptTextBytes)) return std::move(text->text);
  return std::string(type_name(context, value));
}

}  // namespace

JSValue rejection_thrown(JSContext* context, JSValue reason) {
  if (JS_IsString(reason) || (JS_IsObject(reason) && JS_IsError(context, reason))) return reason;
  std::string text = "uncaught (in promise) " + shown_value(context, reason);
  JS_FreeValue(context, reason);
  text.resize(text::clip_bytes(text, api::kScriptTextBytes).size());
  return JS_NewStringLen(context, text.data(), text.size());
}

ScriptError report_uncaught(JSContext* context, JSValueConst thrown) {
  if (JS_IsObject(thrown) && JS_IsError(context, thrown)) return report_error_object(context, thrown);
  if (JS_IsString(thrown)) {
    auto text =
        internal::js_text_head(context, thrown, api::kScriptTextBytes).value_or(internal::JsTextHead{});
    return ScriptError{std::move(text.text), std::nullopt, text.left_out};
  }
  return ScriptError{fmt::format("uncaught {}", type_name(context, thrown)), std::nullopt};
}

std::optional<std::uint32_t> script_line_from_stack(std::string_view stack) {
  const auto found = stack.find(fmt::format("{}:", kScriptName));
  if (found == std::string_view::npos) return std::nullopt;
  auto rest = stack.substr(found + kScriptName.size() + 1);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  return text::parse_integer<std::uint32_t>(rest.substr(0, digits), /*allow_plus=*/false);
}

}  // namespace tav::runner::engine
