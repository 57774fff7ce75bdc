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

#ifdef __cplusplus
}

/* JS_UNDEFINED for C++: the macro is a C99 compound literal, which clang's -Wpedantic refuses where
 * the macro is expanded; expanded here, inside a system header, it is not diagnosed. */
static inline JSValue tav_js_undefined(void) { return JS_UNDEFINED; }
#endif

#endif
