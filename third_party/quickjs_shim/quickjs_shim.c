/* The engine's sources, compiled in one unit with the few things that its public API does not
 * offer: whether a value is a promise or a proxy (both only read the object's class), and asking
 * for the interrupt handler at the next call or branch instead of thousands later. */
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
