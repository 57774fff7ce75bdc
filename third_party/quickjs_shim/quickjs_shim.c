/* The engine's sources, compiled in one unit with the few things that its public API does not
 * offer: whether a value is a promise or a proxy (both only read the object's class), and asking
 * for the interrupt handler at the next call or branch instead of thousands later; counting a poll;
 * and the promise jobs and rejections that the host's own promise loop reads. */
#include "quickjs.c"
#include "quickjs_shim.h"

int tav_js_is_promise(JSValueConst value) {
  return JS_VALUE_GET_TAG(value) == JS_TAG_OBJECT && JS_VALUE_GET_OBJ(value)->class_id == JS_CLASS_PROMISE;
}

int tav_js_is_proxy(JSValueConst value) {
  return JS_VALUE_GET_TAG(value) == JS_TAG_OBJECT && JS_VALUE_GET_OBJ(value)->class_id == JS_CLASS_PROXY;
}

void tav_js_poll_interrupt_soon(JSRuntime *rt) {
  struct list_head *el;
  list_for_each(el, &rt->context_list) {
    JSContext *ctx = list_entry(el, JSContext, link);
    ctx->interrupt_counter = 1;
  }
}

int tav_js_poll_interrupts(JSContext *ctx) { return js_poll_interrupts(ctx); }

void tav_js_drop_pending_jobs(JSRuntime *rt) {
  struct list_head *el, *el1;
  list_for_each_safe(el, el1, &rt->job_list) {
    JSJobEntry *e = list_entry(el, JSJobEntry, link);
    list_del(&e->link);
    for (int i = 0; i < e->argc; i++) JS_FreeValueRT(rt, e->argv[i]);
    js_free_rt(rt, e);
  }
}

static JSPromiseData *tav_js_promise_data(JSValueConst value) { return JS_GetOpaque(value, JS_CLASS_PROMISE); }

int tav_js_is_unhandled_rejection(JSValueConst promise) {
  const JSPromiseData *s = tav_js_promise_data(promise);
  return s != NULL && s->promise_state == JS_PROMISE_REJECTED && !s->is_handled;
}

JSValue tav_js_promise_result(JSContext *ctx, JSValueConst promise) {
  const JSPromiseData *s = tav_js_promise_data(promise);
  if (s == NULL || s->promise_state == JS_PROMISE_PENDING) return JS_UNDEFINED;
  return JS_DupValue(ctx, s->promise_result);
}
