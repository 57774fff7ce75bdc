// The promise callbacks of one script, run as the language runs them. Each part of the script (its
// body, then each cleanup function) runs to its end first; then the callbacks it left run, in the
// order the engine queued them: first queued, first run, and those that a callback queues after the
// ones already waiting. They run until none is left, each counted as one poll of the interpreter,
// so that callbacks that queue themselves forever end at the run's deadline as a loop does. A
// rejection that still has no handler once none is left ends the part with its reason, as a throw
// would.
#pragma once

#include <cstddef>

#include <quickjs.h>

namespace tav::runner::engine::internal {

class PromiseJobs {
 public:
  // Follows the rejections of `runtime`'s promises from now on. Must go before the runtime.
  explicit PromiseJobs(JSRuntime* runtime);
  PromiseJobs(const PromiseJobs&) = delete;
  PromiseJobs& operator=(const PromiseJobs&) = delete;
  ~PromiseJobs();

  // Runs the pending callbacks until none is left. True when all ran and no rejection is left
  // without a handler; otherwise false, with the error thrown in `context` (what a callback's job
  // threw: the engine's interruption or its out-of-memory error; or the reason of the first
  // rejection left without a handler), and whatever is still pending dropped.
  bool settle(JSContext* context);

  // Drops the pending callbacks unrun, and the rejections seen: the part ended with an error, and
  // what it left would act after the run failed.
  void drop();

 private:
  static void track(JSContext* context, JSValueConst promise, JSValueConst reason, int is_handled,
                    void* opaque);
  void add(JSContext* context, JSValueConst promise);
  // Keeps only the promises still rejected without a handler, in their order.
  void compact();
  void clear();

  JSRuntime* runtime_;
  // The rejected promises in the order of their rejection, some handled since; held in the
  // engine's own memory, so that they count in its limit.
  JSValue* rejected_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  // A rejection without a handler could not be followed: the engine's memory was full.
  bool lost_ = false;
};

}  // namespace tav::runner::engine::internal
