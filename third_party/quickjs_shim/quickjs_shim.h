/* What QuickJS 2021-03-27 does inside the engine but does not offer in quickjs.h. */
#ifndef TAV_QUICKJS_SHIM_H
#define TAV_QUICKJS_SHIM_H

#include "quickjs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero when the value is a promise object. */
int tav_js_is_promise(JSValueConst value);
/* Non-zero when the value is a proxy object. */
int tav_js_is_proxy(JSValueConst value);
/* Makes every context of the runtime poll its interrupt handler at its next call or backward
 * branch. The engine polls only every 10000 of them otherwise, and a C built-in between two
 * polls may run for long. Callable from the runtime's allocator. */
void tav_js_poll_interrupt_soon(JSRuntime *rt);
/* Counts one poll of the interpreter, as a call or a backward branch does, and asks the interrupt
 * handler once the count runs out: -1, with the engine's interruption thrown, when it answers true;
 * 0 otherwise. */
int tav_js_poll_interrupts(JSContext *ctx);
/* Drops the promise jobs still pending in the runtime, unrun. */
void tav_js_drop_pending_jobs(JSRuntime *rt);
/* Non-zero when the value is a promise that was rejected and has no handler yet. */
int tav_js_is_unhandled_rejection(JSValueConst promise);
/* The result of a promise that is not pending (its reason, once rejected), duplicated; undefined
 * for any other value. */
JSValue tav_js_promise_result(JSContext *ctx, JSValueConst promise);

#ifdef __cplusplus
}

/* JS_UNDEFINED for C++: the macro is a C99 compound literal, which clang's -Wpedantic refuses where
 * the macro is expanded; expanded here, inside a system header, it is not diagnosed. */
static inline JSValue tav_js_undefined(void) { return JS_UNDEFINED; }
/* JS_EXCEPTION for C++, for the same reason. */
static inline JSValue tav_js_exception(void) { return JS_EXCEPTION; }
#endif

#endif
