#include "runner/engine/script_host.h"

#include <cstdlib>
#include <utility>

#include <quickjs.h>
#include <quickjs_shim.h>

#include "base/allocation_size.h"
#include "base/json/value.h"
#include "runner/engine/bridge.h"
#include "runner/engine/internal/promise_jobs.h"
#include "runner/engine/internal/script_host.h"

namespace tav::runner::engine {
namespace {

// What the interrupt handler reads; lives on the host's stack for the whole run.
struct InterruptCheck {
  RunControl* control;
  const std::atomic<bool>* abandoned;
  // Set once the runtime exists, before any JavaScript runs.
  JSRuntime* runtime = nullptr;
};

bool must_stop(const InterruptCheck& check) {
  return check.control->expired() || (check.abandoned != nullptr && check.abandoned->load());
}

// The engine polls its interrupt handler only every 10000 calls and branches, and a C built-in
// (Array.prototype.fill, say) runs whole between two polls. A script that catches the
// out-of-memory error and allocates again could spend seconds between polls filling its 64 MiB.
// So every allocation of this size or more checks whether the run must stop, and if so brings the
// next poll forward to the next call or branch. Nothing is refused: the engine's own out-of-memory
// paths stay the only ones taken.
constexpr std::size_t kCheckedAllocation = 1024;

// The accounting of the engine's own default allocator (usable size plus eight bytes of
// overhead per block), which its memory limit is measured in.
constexpr std::size_t kMallocOverhead = 8;

std::size_t block_size(const void* block) { return allocation_size(block) + kMallocOverhead; }

void check_stop(JSMallocState* state, std::size_t size) {
  if (size < kCheckedAllocation) return;
  const auto& check = *static_cast<const InterruptCheck*>(state->opaque);
  if (check.runtime != nullptr && must_stop(check)) tav_js_poll_interrupt_soon(check.runtime);
}

void* engine_malloc(JSMallocState* state, std::size_t size) {
  check_stop(state, size);
  if (state->malloc_size + size > state->malloc_limit) return nullptr;
  void* block = std::malloc(size);
  if (block == nullptr) return nullptr;
  state->malloc_count++;
  state->malloc_size += block_size(block);
  return block;
}

void engine_free(JSMallocState* state, void* block) {
  if (block == nullptr) return;
  state->malloc_count--;
  state->malloc_size -= block_size(block);
  std::free(block);
}

void* engine_realloc(JSMallocState* state, void* block, std::size_t size) {
  if (block == nullptr) return size == 0 ? nullptr : engine_malloc(state, size);
  if (size == 0) {
    engine_free(state, block);
    return nullptr;
  }
  const std::size_t old_size = block_size(block);
  if (size > old_size) check_stop(state, size);
  if (state->malloc_size + size > state->malloc_limit + old_size) return nullptr;
  void* moved = std::realloc(block, size);
  if (moved == nullptr) return nullptr;
  state->malloc_size = state->malloc_size - old_size + block_size(moved);
  return moved;
}

std::size_t engine_usable_size(const void* block) { return allocation_size(block); }

// Polled by the engine while JavaScript runs. True stops the script: the run must stop, or the
// run has ended and abandoned the script's thread, so that no script outlives its run even in a
// cleanup phase that cancellation cannot reach.
int interrupt_handler(JSRuntime* /*runtime*/, void* opaque) {
  return must_stop(*static_cast<const InterruptCheck*>(opaque)) ? 1 : 0;
}

constexpr JSMallocFunctions kEngineAllocator = {engine_malloc, engine_free, engine_realloc,
                                                engine_usable_size};

ScriptError engine_error(ScriptError error) {
  return ScriptError{"script engine: " + error.message, std::nullopt};
}

// Owns the runtime and the context, freed in that order's reverse on every path. `check` must
// outlive it: the allocator and the interrupt handler read it.
class Engine {
 public:
  explicit Engine(InterruptCheck& check) : runtime_(JS_NewRuntime2(&kEngineAllocator, &check)) {
    if (runtime_ == nullptr) return;
    check.runtime = runtime_;
    JS_SetMemoryLimit(runtime_, kScriptMemoryLimit);
    JS_SetMaxStackSize(runtime_, kScriptStackLimit);
    JS_SetInterruptHandler(runtime_, interrupt_handler, &check);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine() {
    if (context_ != nullptr) JS_FreeContext(context_);
    if (runtime_ != nullptr) JS_FreeRuntime(runtime_);
  }

  JSRuntime* runtime() const { return runtime_; }
  JSContext* context() const { return context_; }
  bool create_context() {
    context_ = JS_NewContext(runtime_);
    return context_ != nullptr;
  }

 private:
  JSRuntime* runtime_ = nullptr;
  JSContext* context_ = nullptr;
};

// Runs `code` (the script, or a call of the cleanup runner, through `invoke`) and turns what it
// threw into a `ScriptError`.
template <typename Invoke>
Result<void, ScriptError> outcome_of(JSContext* context, Invoke invoke) {
  JSValue value = invoke();
  if (!JS_IsException(value)) {
    JS_FreeValue(context, value);
    return ok();
  }
  JSValue thrown = JS_GetException(context);
  auto error = report_uncaught(context, thrown);
  JS_FreeValue(context, thrown);
  return error;
}

// The argument of the cleanup request: null, or the main part's error.
json::Value cleanup_argument(const Result<void, ScriptError>& main) {
  if (main) return nullptr;
  const auto& error = main.error();
  json::Value line = nullptr;
  if (error.line) line = *error.line;
  json::Value argument{{"message", error.message}, {"line", line}};
  if (error.left_out > 0) argument["left_out"] = error.left_out;
  return argument;
}

// Asks the run to open its cleanup phase; true when it answered with a value.
bool hand_over_to_cleanup(const ScriptCallSender& requests, const Result<void, ScriptError>& main) {
  auto [reply_sender, reply_receiver] = make_reply_channel();
  std::vector<json::Value> args;
  args.push_back(cleanup_argument(main));
  if (!requests.send(
          ScriptCall{std::move(reply_sender), std::string(kCleanupOp), std::move(args), std::nullopt})) {
    return false;
  }
  const auto reply = reply_receiver.wait();
  return reply && reply->as_value() != nullptr;
}

// Runs the promise callbacks that a part of the script left (internal/promise_jobs.h) once it has
// ended well; a part that ended with an error drops them, as they would act after the run failed.
Result<void, ScriptError> settle_callbacks(JSContext* context, internal::PromiseJobs& jobs,
                                           Result<void, ScriptError> outcome) {
  if (!outcome) {
    jobs.drop();
    return outcome;
  }
  return outcome_of(context, [&] { return jobs.settle(context) ? tav_js_undefined() : tav_js_exception(); });
}

// Steps inside the context: prelude, script and its callbacks, hand-over, cleanups (each followed
// by its callbacks, inside the cleanup runner).
Result<void, ScriptError> run_in_context(JSContext* context, const std::string& script,
                                         const std::string& params_json, BridgeState& bridge,
                                         internal::PromiseJobs& jobs) {
  auto runner = install_prelude(context, bridge, params_json);
  if (!runner) return engine_error(std::move(runner).error());
  JSValue cleanup_runner = runner.value();

  auto main = settle_callbacks(context, jobs, outcome_of(context, [&] {
                                 return JS_Eval(context, script.c_str(), script.size(),
                                                std::string(kScriptName).c_str(), JS_EVAL_TYPE_GLOBAL);
                               }));
  Result<void, ScriptError> result = main;
  if (bridge.registered_cleanups.load() != 0 && hand_over_to_cleanup(bridge.requests, main)) {
    bridge.promise_jobs = &jobs;
    result =
        outcome_of(context, [&] { return JS_Call(context, cleanup_runner, tav_js_undefined(), 0, nullptr); });
    bridge.promise_jobs = nullptr;
  }
  JS_FreeValue(context, cleanup_runner);
  return result;
}

}  // namespace

namespace internal {

Result<void, ScriptError> script_engine_run_abandonable(const std::string& script,
                                                        const std::string& params_json,
                                                        ScriptCallSender requests,
                                                        std::shared_ptr<RunControl> control,
                                                        const std::atomic<bool>* abandoned) {
  // Declared before the engine so that it outlives the context whose functions point at it; its
  // sender, the host's last, goes when this returns and so closes the channel.
  BridgeState bridge(std::move(requests));
  InterruptCheck check{control.get(), abandoned};
  Engine engine(check);
  if (engine.runtime() == nullptr) {
    return ScriptError{"script engine: out of memory creating the runtime", std::nullopt};
  }
  if (!engine.create_context()) {
    return ScriptError{"script engine: out of memory creating the context", std::nullopt};
  }
  // Freed before the engine: it holds promises of the runtime.
  internal::PromiseJobs jobs(engine.runtime());
  return run_in_context(engine.context(), script, params_json, bridge, jobs);
}

}  // namespace internal

Result<void, ScriptError> script_engine_run(const std::string& script, const std::string& params_json,
                                            ScriptCallSender requests, std::shared_ptr<RunControl> control) {
  return internal::script_engine_run_abandonable(script, params_json, std::move(requests), std::move(control),
                                                 nullptr);
}

}  // namespace tav::runner::engine
