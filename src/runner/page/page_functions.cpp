/*
 * Holds three JavaScript function texts that keep no state between calls, so each call works only
 * from `this` and its arguments. In the query, every kind gathers a list in its own order and ends
 * in the same `pick`, which gives null only for an empty list; a kind other than css, xpath or
 * pierce is treated as text. The text search caches each element's normalized text, because both
 * the exact and the partial pass, and each parent's look at its children, ask for it again. It
 * keeps only the deepest matches: in `<div><b>Save</b></div>`, "Save" fits both elements, but the
 * div drops out because its child matches too.
 */
#include "runner/page/page_functions.h"

namespace tav::runner::page::page_functions {

// Ranks come from one sort by document position, so describing the many owners of a busy parent
// stays cheap.
const std::string_view kDescribeFrameOwners = R"js(function (...owners) {
  const ordered = owners.slice().sort((a, b) =>
    a === b ? 0 : (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING) ? -1 : 1);
  const rank = new Map(ordered.map((owner, at) => [owner, at]));
  return owners.map((owner) => ({
    title: owner.getAttribute('title') || '',
    name: owner.getAttribute('name') || '',
    rank: rank.get(owner),
  }));
})js";

// The root test comes first and looks at the node itself, before a text node is swapped for its
// parent: text directly inside the root therefore passes, and the root's own style and box are
// then measured. Null (outside the root) stays distinct from false (not visible), so a caller must
// not treat the two as one. An element under a `display: none` ancestor can still have another
// computed display of its own; its empty box is what makes the answer false. Both sides must
// exceed 0, so a box of 120 by 0 is not visible.
const std::string_view kElementVisible = R"js(function (root) {
  if (root && (root === this || !root.contains(this))) return null;
  const element = this.nodeType === 1 ? this : this.parentElement;
  if (!element || !element.isConnected) return false;
  const style = getComputedStyle(element);
  if (style.visibility === 'hidden' || style.visibility === 'collapse' || style.display === 'none') {
    return false;
  }
  const box = element.getBoundingClientRect();
  return box.width > 0 && box.height > 0;
})js";

// `this` is the window when the expression calls the function with null, so anything that is not an
// element means the whole document.
const std::string_view kQueryElement = R"js(function (kind, v, mode) {
  const root = this && this.nodeType === 1 ? this : document;
  const inside = (element) => root === document || (element !== root && root.contains(element));
  const visible = (element) => {
    const style = getComputedStyle(element);
    if (style.visibility === 'hidden' || style.display === 'none') return false;
    const box = element.getBoundingClientRect();
    return box.width > 0 && box.height > 0;
  };
  const pick = (list) => list.find(visible) || list[0] || null;
  if (kind === 'css') return pick(Array.from(root.querySelectorAll(v)));
  if (kind === 'xpath') {
    const found = document.evaluate(v, root, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
    const list = [];
    for (let i = 0; i < found.snapshotLength; i++) {
      const node = found.snapshotItem(i);
      const element = node.nodeType === 1 ? node : node.parentElement;
      if (element && inside(element)) list.push(element);
    }
    return pick(list);
  }
  if (kind === 'pierce') {
    const list = [];
    const walk = (scope) => {
      for (const element of scope.querySelectorAll(v)) list.push(element);
      for (const element of scope.querySelectorAll('*')) if (element.shadowRoot) walk(element.shadowRoot);
    };
    walk(root);
    if (root !== document && root.shadowRoot) walk(root.shadowRoot);
    return pick(list);
  }
  const norm = (text) => (text || '').replace(/\s+/g, ' ').trim();
  const want = norm(v);
  const lowerWant = want.toLowerCase();
  const base = root === document ? document.body : root;
  const candidates = [];
  const list = (scope) => {
    for (const element of scope.children) {
      candidates.push(element);
      if (element.shadowRoot) list(element.shadowRoot);
      list(element);
    }
  };
  if (base) {
    list(base);
    if (base.shadowRoot) list(base.shadowRoot);
  }
  const skipped = (element) => ['SCRIPT', 'STYLE', 'NOSCRIPT', 'TEMPLATE'].includes(element.tagName);
  const children = (element) =>
    element.shadowRoot ? [...element.shadowRoot.children, ...element.children] : [...element.children];
  const texts = new Map();
  const textOf = (element) => {
    let text = texts.get(element);
    if (text === undefined) {
      text = norm('innerText' in element ? element.innerText : element.textContent);
      texts.set(element, text);
    }
    return text;
  };
  const deepest = (test) => candidates.filter((element) =>
    !skipped(element) && test(element) && !children(element).some((child) => !skipped(child) && test(child)));
  if (mode !== 'partial') {
    const exact = deepest((element) => textOf(element) === want);
    if (exact.length > 0 || mode === 'exact') return pick(exact);
  }
  return pick(deepest((element) => textOf(element).toLowerCase().includes(lowerWant)));
})js";

}  // namespace tav::runner::page::page_functions
