/*
 * Holds the JavaScript functions that input actions run on page elements, and hands each out as
 * source text. Fragments open a function, define `el` and shared helpers, and a body fragment uses
 * them and closes the function, so a body works only behind the fragments whose names it uses. The
 * joined texts are built once into static strings, which keeps the returned views valid. Most
 * functions stand alone, but the pointer pair shares a global in the page: install sets it before
 * the mouse moves, and read consumes it afterwards. For a fill, the prepare step selects the old
 * content before typing, and the value check reads the result.
 */
#include "runner/input/internal/input_functions.h"

#include <string>

namespace tav::runner::input::input_functions {
namespace {

// The element a function works on: `this`, or the parent element of a text node.
constexpr std::string_view kElementOf = R"js(
  const el = this && this.nodeType === 1 ? this : (this ? this.parentElement : null);)js";

// The same, with a label that has a control replaced by its control.
constexpr std::string_view kControlOf = R"js(
  let el = this && this.nodeType === 1 ? this : (this ? this.parentElement : null);
  if (el && el.localName === 'label' && el.control) el = el.control;)js";

// A role attribute may list fallbacks; the first one counts, so "switch checkbox" gives "switch".
// A missing role gives an empty string.
constexpr std::string_view kRoleAndCollapse = R"js(
  const roleOf = (e) => (e.getAttribute('role') || '').trim().split(/\s+/)[0];
  const collapse = (s) => String(s).replace(/\s+/g, ' ').trim();)js";

// One animation frame, or false when none comes within `limit` ms (a frame the browser does not
// render delivers none).
constexpr std::string_view kFrameWait = R"js(
  const frame = (limit) => new Promise((resolve) => {
    let done = false;
    const end = (v) => { if (!done) { done = true; resolve(v); } };
    requestAnimationFrame(() => end(true));
    setTimeout(() => end(false), limit);
  });)js";

// A box without width or height counts as hidden, which also catches an element under a display:
// none ancestor, whose own computed display does not show it. Opacity plays no part.
constexpr std::string_view kVisible = R"js(
  const visible = (e) => {
    const s = getComputedStyle(e);
    if (s.visibility === 'hidden' || s.visibility === 'collapse' || s.display === 'none') return false;
    const r = e.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  };)js";

// Who takes the pointer at a point, for the element `el`: the hit test descends into open shadow
// roots; a closed shadow root shows only its host, which then stands for the element inside. The
// element found is named by its tag and the heads of its id and class, each with whether it was cut
// (never between the halves of a surrogate pair): the agent masks the run's secrets in them before
// it puts them together, as a secret that straddles a cut would leave its head where no mask finds it.
constexpr std::string_view kPointerRules = R"js(
  const hitAt = (root, x, y) => {
    let h = root.elementFromPoint(x, y);
    while (h && h.shadowRoot) {
      const d = h.shadowRoot.elementFromPoint(x, y);
      if (!d || d === h) break;
      h = d;
    }
    return h;
  };
  const parentOf = (n) => n.assignedSlot || n.parentElement ||
    (n.parentNode && n.parentNode.nodeType === 11 ? n.parentNode.host || null : null);
  const within = (a, n) => {
    for (let c = n; c; c = parentOf(c)) if (c === a) return true;
    return false;
  };
  const cut = (t, n) => {
    const m = /[\uD800-\uDBFF]/.test(t.charAt(n - 1)) ? n - 1 : n;
    return { text: t.slice(0, m), cut: t.length > m };
  };
  const name = (h) => {
    if (!h) return 'nothing';
    const c = typeof h.className === 'string' ? h.className.trim() : '';
    return { tag: String(h.localName).toLowerCase(), id: h.id ? cut(h.id, 40) : null, cls: c ? cut(c, 60) : null };
  };
  const takes = (h) => {
    if (!h) return false;
    if (within(el, h)) return true;
    const l = h.closest ? h.closest('label') : null;
    if (l && l.control === el) return true;
    if (el.localName === 'label' && el.control && within(el.control, h)) return true;
    return within(h, el) && !h.shadowRoot && el.getRootNode() instanceof ShadowRoot;
  };)js";

// Looks for the listbox in order: the element itself, the first id in aria-controls, the first id
// in aria-owns if aria-controls is empty, then a descendant. Ids are looked up in the element's
// own root, because an id inside a shadow root is not visible from the document.
constexpr std::string_view kListboxOf = R"js(
  const listboxOf = (start) => {
    if (roleOf(start) === 'listbox') return start;
    let ref = (start.getAttribute('aria-controls') || '').trim();
    if (!ref) ref = (start.getAttribute('aria-owns') || '').trim();
    const id = ref.split(/\s+/)[0];
    let box = null;
    if (id) {
      const root = start.getRootNode();
      box = root.getElementById ? root.getElementById(id) : null;
    }
    return box || start.querySelector('[role=listbox]');
  };
  const optionLabel = (o) => collapse(o.getAttribute('aria-label') || o.textContent || '');)js";

// The first failing check names the state, so the order decides what is reported. The point is the
// centre of the part of the first client rect inside the viewport: a box from -20 to 60 across
// gives x = 30. The first rect is used because the centre of a link wrapped over two lines can lie
// outside both pieces. Stability compares the box across two frames. With `label`, an input that
// cannot be hit may give a point on its label instead. 'nopointer' means the hit landed on an
// ancestor, as with pointer-events: none; 'covered' means something else took it.
constexpr std::string_view kActionableBody = R"js(
  if (!el || !el.isConnected) return { state: 'detached' };
  if (!visible(el)) return { state: 'hidden' };
  const role = (el.getAttribute('role') || '').trim().split(/\s+/)[0];
  if (o.enabled && (el.matches(':disabled') || el.closest('[aria-disabled="true"]'))) {
    return { state: 'disabled' };
  }
  if (o.editable) {
    const tag = String(el.localName).toLowerCase();
    const typeless = ['checkbox', 'radio', 'file', 'button', 'submit', 'reset', 'image', 'hidden'];
    const text = tag === 'textarea' || tag === 'select' || (tag === 'input' && !typeless.includes(el.type));
    if (!text && !el.isContentEditable) return { state: 'not-editable', tag, role };
    if (el.readOnly || el.getAttribute('aria-readonly') === 'true') return { state: 'readonly' };
  }
  const first = (e) => e.getClientRects()[0] || e.getBoundingClientRect();
  let box = first(el);
  if (o.stable) {
    if (!(await frame(500)) && !o.unrendered) return { state: 'unrendered' };
    const a = el.getBoundingClientRect();
    if (!(await frame(500)) && !o.unrendered) return { state: 'unrendered' };
    if (!el.isConnected) return { state: 'detached' };
    const b = el.getBoundingClientRect();
    if (a.x !== b.x || a.y !== b.y || a.width !== b.width || a.height !== b.height) return { state: 'moving' };
    box = el.getClientRects()[0] || b;
  }
  const view = el.ownerDocument.defaultView || window;
  const point = (r) => {
    const x0 = Math.max(r.left, 0), x1 = Math.min(r.right, view.innerWidth);
    const y0 = Math.max(r.top, 0), y1 = Math.min(r.bottom, view.innerHeight);
    return x1 > x0 && y1 > y0 ? { x: (x0 + x1) / 2, y: (y0 + y1) / 2 } : null;
  };
  const p = point(box);
  if (!o.hit) return { state: 'ok', x: p ? p.x : 0, y: p ? p.y : 0 };
  if (!p && !o.label) return { state: 'outside' };
  const doc = el.ownerDocument;
  const h = p ? hitAt(doc, p.x, p.y) : null;
  if (p && takes(h)) return { state: 'ok', x: p.x, y: p.y };
  if (o.label && el.localName === 'input' && el.labels) {
    for (const l of el.labels) {
      if (!visible(l)) continue;
      const q = point(first(l));
      if (q && within(l, hitAt(doc, q.x, q.y))) return { state: 'ok', x: q.x, y: q.y };
    }
  }
  if (!p) return { state: 'outside' };
  if (h && within(h, el)) return { state: 'nopointer', by: name(h) };
  return { state: 'covered', by: name(h) };
})js";

// With `hit`, two frames pass before the box is read, so it reflects layout after them; here a
// frame that never comes is no failure. Left 100, border 2, padding 8 and x = 10 give 120. Without
// `hit` the point is computed and not tested.
constexpr std::string_view kElementPointBody = R"js(
  if (hit) { await frame(500); await frame(500); }
  const r = el.getBoundingClientRect();
  const st = getComputedStyle(el);
  const px = r.left + el.clientLeft + (parseFloat(st.paddingLeft || '0') || 0) + x;
  const py = r.top + el.clientTop + (parseFloat(st.paddingTop || '0') || 0) + y;
  if (!hit) return { state: 'ok', x: px, y: py };
  const h = hitAt(el.ownerDocument, px, py);
  if (h && within(el, h)) return { state: 'ok', x: px, y: py };
  return { state: 'covered', by: name(h) };
})js";

// Removes the listener of an earlier install first, so two never report at once. Listening on the
// window in the capture phase sees the move before handlers further down can stop it, and
// composedPath gives the real target inside open shadow roots, where the event's target would show
// the host. Each move overwrites the last, so the final one counts.
constexpr std::string_view kPointerInstallBody = R"js(
  const old = globalThis.__tavPointed;
  if (old && old.on) removeEventListener('mousemove', old.on, true);
  const st = { got: false, ok: false, by: null };
  st.on = (e) => {
    const h = e.composedPath()[0] || null;
    st.got = true;
    st.ok = takes(h);
    st.by = st.ok ? null : name(h);
  };
  addEventListener('mousemove', st.on, true);
  globalThis.__tavPointed = st;
})js";

// The move may still be on its way, so this waits for one frame or 100 ms at most. No move leaves
// `ok` false and `by` null, while a wrong target is named in `by`. The state is cleared, so a
// second read finds nothing.
constexpr std::string_view kPointerRead = R"js(async function () {
  const st = globalThis.__tavPointed;
  if (!st) return { ok: false };
  if (!st.got) {
    await new Promise((resolve) => {
      let done = false;
      const end = () => { if (!done) { done = true; resolve(); } };
      requestAnimationFrame(end);
      setTimeout(end, 100);
    });
  }
  removeEventListener('mousemove', st.on, true);
  globalThis.__tavPointed = null;
  return { ok: st.got && st.ok, by: st.got ? st.by : null };
})js";

// Each wanted text is tried as an exact label, then as a value, then as a label without regard to
// case: with labels "1" and "2" whose values are "2" and "3", "2" picks the second option. All
// checks come before the first change, so a missing or disabled option leaves the selection
// untouched. Repeats count once, and an empty list is accepted just by a multiple select, which it
// clears. The events are sent by hand because setting `selected` from script fires none.
constexpr std::string_view kSelectBody = R"js(
  const options = Array.from(el.options || []);
  const label = (o) => collapse(o.label || '') || collapse(o.text || '');
  const picked = [];
  for (const w of wanted) {
    const n = collapse(w);
    const m = options.find((o) => label(o) === n) || options.find((o) => o.value === w) ||
      options.find((o) => label(o).toLowerCase() === n.toLowerCase());
    if (!m) return { missing: w, options: options.slice(0, 20).map(label) };
    const group = m.parentElement;
    if (m.disabled || (group && group.localName === 'optgroup' && group.disabled)) return { disabled: w };
    if (!picked.includes(m)) picked.push(m);
  }
  if (picked.length !== 1 && !el.multiple) return { single: true };
  el.focus();
  for (const o of options) o.selected = picked.includes(o);
  el.dispatchEvent(new Event('input', { bubbles: true, composed: true }));
  el.dispatchEvent(new Event('change', { bubbles: true }));
  return { picked: options.filter((o) => picked.includes(o)).map(label) };
})js";

constexpr std::string_view kSelectedLabelsBody = R"js(
  return Array.from(el.selectedOptions || []).map((o) => collapse(o.label || o.text || ''));
})js";

// `marked` tells an option that states aria-selected="false" from one without the attribute;
// `selected` is false for both. At most 200 options are returned.
constexpr std::string_view kListboxOptionsBody = R"js(
  const box = el ? listboxOf(el) : null;
  if (!box) return [];
  return Array.from(box.querySelectorAll('[role=option]')).slice(0, 200).map((o) => ({
    name: optionLabel(o),
    selected: o.getAttribute('aria-selected') === 'true',
    marked: o.hasAttribute('aria-selected'),
  }));
})js";

// Returns the option element itself, or null. The exact pass runs over all options first, so "US"
// finds "US" even when "us" stands before it.
constexpr std::string_view kFindOptionBody = R"js(
  const box = el ? listboxOf(el) : null;
  if (!box) return null;
  const w = collapse(want);
  const options = Array.from(box.querySelectorAll('[role=option]'));
  return options.find((o) => optionLabel(o) === w) ||
    options.find((o) => optionLabel(o).toLowerCase() === w.toLowerCase()) || null;
})js";

// A native select wins over any role it carries. A null kind comes with the tag and role to
// describe what was found instead.
constexpr std::string_view kControlKindBody = R"js(
  const role = roleOf(el);
  if (el.localName === 'select') return { kind: 'select', multiple: !!el.multiple };
  if (role === 'listbox') {
    return { kind: 'listbox', multiple: el.getAttribute('aria-multiselectable') === 'true' };
  }
  if (role === 'combobox') {
    return { kind: 'combobox', multiple: false, expanded: el.getAttribute('aria-expanded') === 'true' };
  }
  return { kind: null, tag: String(el.localName).toLowerCase(), role };
})js";

// `checked` is true, false or 'mixed'; an indeterminate checkbox is 'mixed' whatever its checked
// property says. A native box counts as such only without a role. With one, aria-checked decides,
// and an input lacking that attribute falls back to its own property. Toggle buttons with
// aria-pressed come last.
constexpr std::string_view kCheckStateBody = R"js(
  const role = roleOf(el);
  const input = el.localName === 'input';
  if (input && (el.type === 'checkbox' || el.type === 'radio') && !role) {
    return { kind: el.type, checked: el.indeterminate ? 'mixed' : el.checked };
  }
  if (['checkbox', 'radio', 'switch', 'menuitemcheckbox', 'menuitemradio'].includes(role)) {
    const a = el.getAttribute('aria-checked');
    if (input && a === null) return { kind: role, checked: el.checked };
    return { kind: role, checked: a === 'mixed' ? 'mixed' : a === 'true' };
  }
  if (el.hasAttribute('aria-pressed')) {
    const a = el.getAttribute('aria-pressed');
    return { kind: 'button', checked: a === 'mixed' ? 'mixed' : a === 'true' };
  }
  return { kind: null, tag: String(el.localName).toLowerCase(), role };
})js";

// `field` is computed at once from `el`, so the fragment that defines `el` must come before this
// one.
constexpr std::string_view kSelectContents = R"js(
  const selectContents = (e) => {
    const range = e.ownerDocument.createRange();
    range.selectNodeContents(e);
    const selection = e.ownerDocument.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  };
  const fire = (e, input) => {
    if (input) e.dispatchEvent(new Event('input', { bubbles: true, composed: true }));
    e.dispatchEvent(new Event('change', { bubbles: true }));
  };
  const field = el.localName === 'input' || el.localName === 'textarea';)js";

// 'set' means the value is already in place, 'type' that the old content is selected and typed
// text will replace it. Date, time, colour and range inputs take the value whole, through the
// prototype's setter, because frameworks may put their own `value` property on the element and
// would miss the change.
constexpr std::string_view kFillPrepareBody = R"js(
  if (el.localName === 'select') return 'select';
  el.focus();
  const whole = ['date', 'time', 'datetime-local', 'month', 'week', 'color', 'range'];
  if (el.localName === 'input' && whole.includes(el.type)) {
    const view = el.ownerDocument.defaultView || window;
    Object.getOwnPropertyDescriptor(view.HTMLInputElement.prototype, 'value').set.call(el, v);
    fire(el, true);
    return 'set';
  }
  if (field) { el.select(); return 'type'; }
  if (el.isContentEditable) { selectContents(el); return 'type'; }
  return 'not-editable';
})js";

// Fields are emptied here with both events. Editable content is just selected and answers 'keys',
// leaving the deletion to key input.
constexpr std::string_view kClearBody = R"js(
  el.focus();
  if (field) {
    const d = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value');
    if (d && d.set) d.set.call(el, ''); else el.value = '';
    fire(el, true);
    return 'done';
  }
  if (el.isContentEditable) { selectContents(el); return 'keys'; }
  return 'no';
})js";

// Typing already fires input events, but a browser holds back change until the field loses focus,
// so just change is sent. Editable content gets none.
constexpr std::string_view kChangeNoticeBody = R"js(
  if (field) fire(el, false);
})js";

// The page's own reaction to the input (masks, frameworks) runs in the task before the read.
constexpr std::string_view kValueCheck = R"js(async function (v, secret) {
  await new Promise((resolve) => setTimeout(resolve, 0));
  const el = this && this.nodeType === 1 ? this : (this ? this.parentElement : null);
  if (!el) return { ok: true };
  let have;
  if (el.localName === 'input' || el.localName === 'textarea') have = String(el.value);
  else if (el.isContentEditable) have = el.innerText.replace(/\n+$/, '');
  else return { ok: true };
  const t = el.localName === 'input' ? el.type : '';
  const fold = (s) => s.normalize('NFC').toLowerCase().replace(/[^\p{L}\p{N}]/gu, '');
  const when = (s) => s.trim().replace(' ', 'T').replace(/(\d\d:\d\d):00(\.0*)?$/, '$1');
  let ok;
  if (['date', 'time', 'datetime-local', 'month', 'week'].includes(t)) ok = when(have) === when(v);
  else if (t === 'color') ok = have.toLowerCase() === v.trim().toLowerCase();
  else if (t === 'range') ok = Number(have) === Number(v);
  else if (v === '') ok = have.trim() === '';
  else if (fold(v) === '') ok = have.includes(v);
  else ok = fold(have).includes(fold(v));
  if (ok) return { ok: true };
  const hidden = !!secret || t === 'password';
  const formats = {
    date: 'yyyy-mm-dd', time: 'hh:mm or hh:mm:ss', 'datetime-local': 'yyyy-mm-ddThh:mm',
    month: 'yyyy-mm', week: 'yyyy-Www', color: '#rrggbb', range: 'a number',
  };
  return {
    ok: false, hidden, have: hidden ? null : have,
    format: Object.prototype.hasOwnProperty.call(formats, t) ? formats[t] : null,
  };
})js";

// Gives a flat list of left and top pairs, from the element outwards through slots and shadow
// hosts, with the document's scroller last. An element scrolled down 120 in a page scrolled down
// 300 may give 0, 120, 0, 300, 0, 300, as an overflowing root is also met on the way up.
constexpr std::string_view kScrollPositionsBody = R"js(
  const out = [];
  const parentOf = (n) => n.assignedSlot || n.parentElement ||
    (n.parentNode && n.parentNode.nodeType === 11 ? n.parentNode.host || null : null);
  for (let e = el; e; e = parentOf(e)) {
    if (e.scrollHeight > e.clientHeight || e.scrollWidth > e.clientWidth) out.push(e.scrollLeft, e.scrollTop);
  }
  const s = el.ownerDocument.scrollingElement || el.ownerDocument.documentElement;
  if (s) out.push(s.scrollLeft, s.scrollTop);
  return out;
})js";

// Adds no separators; the fragments bring their own leading line breaks.
template <typename... Parts>
std::string joined(Parts... parts) {
  std::string text;
  (text.append(parts), ...);
  return text;
}

}  // namespace

// Async, so the caller gets a promise that must be awaited.
std::string_view actionable_check() {
  static const std::string text =
      joined("async function (o) {", kElementOf, kFrameWait, kVisible, kPointerRules, kActionableBody);
  return text;
}

// An owner iframe is an element, so `this` is used without the text node step.
std::string_view element_point() {
  static const std::string text = joined("async function (x, y, hit) {\n  const el = this;", kFrameWait,
                                         kPointerRules, kElementPointBody);
  return text;
}

std::string_view pointer_install() {
  static const std::string text = joined("function () {", kElementOf, kPointerRules, kPointerInstallBody);
  return text;
}

std::string_view pointer_read() { return kPointerRead; }

std::string_view select_options() {
  static const std::string text = joined("function (wanted) {", kControlOf, kRoleAndCollapse, kSelectBody);
  return text;
}

std::string_view selected_labels() {
  static const std::string text = joined("function () {", kControlOf, kRoleAndCollapse, kSelectedLabelsBody);
  return text;
}

std::string_view listbox_options() {
  static const std::string text =
      joined("function () {", kElementOf, kRoleAndCollapse, kListboxOf, kListboxOptionsBody);
  return text;
}

std::string_view find_option() {
  static const std::string text =
      joined("function (want) {", kElementOf, kRoleAndCollapse, kListboxOf, kFindOptionBody);
  return text;
}

std::string_view control_kind() {
  static const std::string text = joined("function () {", kControlOf, kRoleAndCollapse, kControlKindBody);
  return text;
}

std::string_view check_state() {
  static const std::string text = joined("function () {", kControlOf, kRoleAndCollapse, kCheckStateBody);
  return text;
}

// A label is not replaced by its control here, so a plain label answers 'not-editable'.
std::string_view fill_prepare() {
  static const std::string text = joined("function (v) {", kElementOf, kSelectContents, kFillPrepareBody);
  return text;
}

std::string_view clear_field() {
  static const std::string text = joined("function () {", kElementOf, kSelectContents, kClearBody);
  return text;
}

std::string_view change_notice() {
  static const std::string text = joined("function () {", kElementOf, kSelectContents, kChangeNoticeBody);
  return text;
}

// Compares by input type. Times ignore zero seconds, so "10:30:00" matches "10:30"; a range is
// compared as a number, so 150 clamped to 100 fails. Other text is reduced to letters and digits
// and need only be contained, which lets a mask show "1234.5" as "1,234.50". Text with no letter
// or digit must appear literally, and an empty value needs a blank field. For a secret or password
// field the content stays in the page: `have` is null.
std::string_view value_check() { return kValueCheck; }

std::string_view scroll_positions() {
  static const std::string text = joined("function () {", kElementOf, kScrollPositionsBody);
  return text;
}

}  // namespace tav::runner::input::input_functions
