/*
 * Collects promises rejected without a handler while script code runs, then drains the engine's
 * job queue and turns the earliest one still unhandled into a thrown error. The engine calls the
 * tracker as rejections happen, which fills the list; settling judges the list only once the queue
 * is empty, since a later callback may still attach a handler. Whichever way settling ends, the
 * list is empty again for the next part.
 */
#include "runner/engine/internal/promise_jobs.h"

#include <quickjs_shim.h>

#include "runner/engine/script_error.h"

namespace tav::runner::engine::internal {
namespace {

constexpr std::size_t kFirstRejectionCapacity = 16;

}  // namespace

PromiseJobs::PromiseJobs(JSRuntime* runtime) : runtime_(runtime) {
  JS_SetHostPromiseRejectionTracker(runtime_, &PromiseJobs::track, this);
}

PromiseJobs::~PromiseJobs() {
  JS_SetHostPromiseRejectionTracker(runtime_, nullptr, nullptr);
  clear();
  js_free_rt(runtime_, rejected_);
}

void PromiseJobs::track(JSContext* context, JSValueConst promise, JSValueConst /*reason*/, int is_handled,
                        void* opaque) {
  // A handler added later is seen when the list is read: the promise then says it has one.
  if (is_handled == 0) static_cast<PromiseJobs*>(opaque)->add(context, promise);
}

void PromiseJobs::add(JSContext* context, JSValueConst promise) {
  // Room is first sought among entries handled since: 16 entries of which 10 have gained handlers
  // shrink to 6, and nothing is allocated.
  if (size_ == capacity_) compact();
  if (size_ == capacity_) {
    const std::size_t capacity = capacity_ == 0 ? kFirstRejectionCapacity : capacity_ * 2;
    void* grown = js_realloc_rt(runtime_, rejected_, capacity * sizeof(JSValue));
    // A failed reallocation leaves the old block valid, so the entries already held stay usable.
    if (grown == nullptr) {
      lost_ = true;
      return;
    }
    rejected_ = static_cast<JSValue*>(grown);
    capacity_ = capacity;
  }
  rejected_[size_++] = JS_DupValue(context, promise);
}

void PromiseJobs::compact() {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < size_; ++i) {
    if (tav_js_is_unhandled_rejection(rejected_[i]) != 0) {
      rejected_[kept++] = rejected_[i];
    } else {
      JS_FreeValueRT(runtime_, rejected_[i]);
    }
  }
  size_ = kept;
}

void PromiseJobs::clear() {
  for (std::size_t i = 0; i < size_; ++i) JS_FreeValueRT(runtime_, rejected_[i]);
  size_ = 0;
  lost_ = false;
}

void PromiseJobs::drop() {
  tav_js_drop_pending_jobs(runtime_);
  clear();
}

bool PromiseJobs::settle(JSContext* context) {
  while (JS_IsJobPending(runtime_) != 0) {
    JSContext* job_context = nullptr;
    if (tav_js_poll_interrupts(context) < 0 || JS_ExecutePendingJob(runtime_, &job_context) < 0) {
      drop();
      return false;
    }
  }
  compact();
  if (size_ > 0) {
    JSValue reason = tav_js_promise_result(context, rejected_[0]);
    clear();
    // An exception here is the engine's memory running out, its error thrown already.
    const JSValue thrown = rejection_thrown(context, reason);
    if (!JS_IsException(thrown)) JS_Throw(context, thrown);
    return false;
  }
  // Reached only when no listed promise is still unhandled, so a known reason takes precedence
  // over the memory error.
  if (lost_) {
    clear();
    JS_ThrowOutOfMemory(context);
    return false;
  }
  return true;
}

}  // namespace tav::runner::engine::internal
