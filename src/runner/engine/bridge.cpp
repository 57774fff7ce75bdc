#include "runner/engine/bridge.h"

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <quickjs_shim.h>

#include "base/json/value.h"
#include "runner/engine/internal/js_text.h"
#include "runner/engine/internal/prelude_text.h"
#include "runner/engine/internal/promise_jobs.h"

namespace tav::runner::engine {
namespace {

// The name the prelude is evaluated under: anything but the script's own name, so that stack lines
// of the prelude never count as lines of the script.
constexpr const char* kPreludeName = "<input>";

// The fault that the tests set (`set_native_call_fault_for_test`); the lock is held for a copy.
// Every native call of every script passes here, from the threads of all the runs under way: only
// the flag is read while no test has set a fault.
std::mutex native_call_fault_mutex;
std::function<void()> native_call_fault;
std::atomic<bool> native_call_fault_set{false};

void run_native_call_fault() {
  if (!native_call_fault_set.load(std::memory_order_acquire)) return;
  std::function<void()> fault;
  {
    const std::lock_guard lock(native_call_fault_mutex);
    fault = native_call_fault;
  }
  if (fault) fault();
}

JSValue answer_text(JSContext* context, const json::Value& answer) {
  const auto text = json::write_compact(answer);
  return JS_NewStringLen(context, text.data(), text.size());
}

JSValue run_ended(JSContext* context) {
  return answer_text(context, json::Value{{"err", std::string(kRunEnded)}});
}

// __tav(op, argsJson, stack): one call of the run, answered with {"ok": value} or {"err": message}.
JSValue op_call(JSContext* context, JSValueConst /*this_value*/, int argc, JSValueConst* argv) {
  if (argc < 3 || !JS_IsString(argv[0]) || !JS_IsString(argv[1]) || !JS_IsString(argv[2])) {
    return JS_ThrowTypeError(context, "__tav takes an op name, the arguments as JSON text and a stack text");
  }
  run_native_call_fault();
  auto& state = *static_cast<BridgeState*>(JS_GetContextOpaque(context));
  auto op = internal::js_to_text(context, argv[0]);
  auto args_text = internal::js_to_text(context, argv[1]);
  auto stack = internal::js_to_text(context, argv[2]);
  if (!op || !args_text || !stack) return JS_ThrowOutOfMemory(context);

  std::vector<json::Value> args;
  if (auto parsed = json::parse(internal::replace_lone_surrogate_escapes(*args_text));
      parsed && parsed.value().is_array()) {
    args = std::move(parsed.value()).get<std::vector<json::Value>>();
  }
  auto [reply_sender, reply_receiver] = make_reply_channel();
  ScriptCall call{std::move(reply_sender), std::move(*op), std::move(args), script_line_from_stack(*stack)};
  if (!state.requests.send(std::move(call))) return run_ended(context);

  const auto reply = reply_receiver.wait();
  if (!reply) return run_ended(context);
  if (const auto* message = reply->as_error()) return answer_text(context, json::Value{{"err", *message}});
  return answer_text(context, json::Value{{"ok", *reply->as_value()}});
}

// No exception may cross the engine's C frames, which would be left half-way: one that the call
// throws (a failed allocation) ends the script as an error of the engine's own.
JSValue native_op_call(JSContext* context, JSValueConst this_value, int argc, JSValueConst* argv) {
  try {
    return op_call(context, this_value, argc, argv);
  } catch (const std::exception& exception) {
    return JS_ThrowInternalError(context, "script engine: the call ended with an exception: %s",
                                 exception.what());
  } catch (...) {
    return JS_ThrowInternalError(context, "script engine: the call ended with an exception of unknown type");
  }
}

// __tav_reg(): one more registered cleanup function.
JSValue native_reg_call(JSContext* context, JSValueConst /*this_value*/, int /*argc*/,
                        JSValueConst* /*argv*/) {
  auto& state = *static_cast<BridgeState*>(JS_GetContextOpaque(context));
  state.registered_cleanups.fetch_add(1);
  return tav_js_undefined();
}

// __tav_settle(ran): the promise callbacks that a cleanup function left, run once it has ended
// (`ran`), or dropped with it when it threw.
JSValue native_settle_call(JSContext* context, JSValueConst /*this_value*/, int argc, JSValueConst* argv) {
  auto& state = *static_cast<BridgeState*>(JS_GetContextOpaque(context));
  if (state.promise_jobs == nullptr) return tav_js_undefined();
  if (argc < 1 || JS_ToBool(context, argv[0]) <= 0) {
    state.promise_jobs->drop();
    return tav_js_undefined();
  }
  return state.promise_jobs->settle(context) ? tav_js_undefined() : tav_js_exception();
}

// Sets a global; false when the engine failed (out of memory).
bool set_global(JSContext* context, const char* name, JSValue value) {
  JSValue global = JS_GetGlobalObject(context);
  const int set = JS_SetPropertyStr(context, global, name, value);
  JS_FreeValue(context, global);
  return set >= 0;
}

ScriptError pending_error(JSContext* context) {
  JSValue thrown = JS_GetException(context);
  auto error = report_uncaught(context, thrown);
  JS_FreeValue(context, thrown);
  return error;
}

}  // namespace

Result<JSValue, ScriptError> install_prelude(JSContext* context, BridgeState& state,
                                             std::string_view params_json) {
  JS_SetContextOpaque(context, &state);
  const bool defined =
      set_global(context, "__tav", JS_NewCFunction(context, native_op_call, "__tav", 3)) &&
      set_global(context, "__tav_reg", JS_NewCFunction(context, native_reg_call, "__tav_reg", 0)) &&
      set_global(context, "__tav_settle", JS_NewCFunction(context, native_settle_call, "__tav_settle", 1)) &&
      set_global(context, "__tav_params", JS_NewStringLen(context, params_json.data(), params_json.size()));
  if (!defined) return pending_error(context);

  // The engine reads its input up to a terminating NUL, which a string_view does not promise.
  const std::string prelude(internal::prelude_text());
  JSValue runner = JS_Eval(context, prelude.c_str(), prelude.size(), kPreludeName,
                           JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_STRICT);
  if (JS_IsException(runner)) return pending_error(context);
  return runner;
}

void set_native_call_fault_for_test(std::function<void()> fault) {
  const std::lock_guard lock(native_call_fault_mutex);
  native_call_fault_set.store(static_cast<bool>(fault), std::memory_order_release);
  native_call_fault = std::move(fault);
}

std::unique_lock<std::mutex> hold_native_call_fault_for_test() {
  return std::unique_lock<std::mutex>(native_call_fault_mutex);
}

}  // namespace tav::runner::engine
