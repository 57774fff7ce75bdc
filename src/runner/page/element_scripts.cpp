/*
 * Keeps the page functions as JavaScript source and turns what the page answers into step results.
 * Each function first settles on an element, taking the parent when `this` is not an element
 * itself, and any cutting of text happens there, so the C++ side just carries the `cut` flag on.
 * `page_text` evaluates an expression in the first frame of the cached tree, while `element_text`
 * calls one page function on a resolved element and hands the answer to `received_text`. Both read
 * the text leniently: a missing or mistyped text becomes an empty one, not an error.
 */
#include "runner/page/element_scripts.h"

#include <utility>

#include "base/json/members.h"
#include "runner/page/frames.h"
#include "runner/page/page_commands.h"

namespace tav::runner::page {

namespace page_functions {

// Returns null for an element outside a document because its rectangle would be all zeros, which
// could not be told from a real box of no size. The position is relative to the viewport, so
// scrolling changes it, and x or y is negative for an element that starts left of or above the
// visible area.
const std::string_view kElementBox = R"js(function () {
  const el = this.nodeType === 1 ? this : this.parentElement;
  if (!el || !el.isConnected) return null;
  const r = el.getBoundingClientRect();
  return { x: r.left, y: r.top, width: r.width, height: r.height };
})js";

// A text is cut before the second half of a surrogate pair, not between the halves: the first half
// alone would reach the agent as U+FFFD, and a secret's start at the cut would no longer end the
// text, where the agent masks it.
const std::string_view kElementReadText = R"js(function () {
  const el = this.nodeType === 1 ? this : this.parentElement;
  if (!el) return { text: '', cut: false };
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) {
    return { text: el.type === 'password' ? '' : el.value, cut: false };
  }
  const all = el.innerText || el.textContent || '';
  const n = /[\uD800-\uDBFF]/.test(all.charAt(65535)) ? 65535 : 65536;
  return { text: all.slice(0, n), cut: all.length > n };
})js";

// White space is collapsed before the cut, so both the limit and `cut` count the collapsed text.
// With 250 units left and the first half of a pair at index 199, 199 units are kept and `cut` is
// true; with an ordinary character there, 200 are kept. A node that is no element and has no
// parent still gets all three members.
const std::string_view kElementDescribe = R"js(function () {
  const el = this.nodeType === 1 ? this : this.parentElement;
  if (!el) return { tag: '', text: '', cut: false };
  const all = (el.innerText || el.textContent || '').replace(/\s+/g, ' ').trim();
  const n = /[\uD800-\uDBFF]/.test(all.charAt(199)) ? 199 : 200;
  return { tag: el.tagName.toLowerCase(), text: all.slice(0, n), cut: all.length > n };
})js";

// Rows and cells belong to the nearest enclosing table, row or ARIA owner, so nested tables keep
// theirs. Only a node's own computed style decides whether it is visible.
const std::string_view kReadTable = R"js(function () {
  const el = this.nodeType === 1 ? this : this.parentElement;
  if (!el) return { error: 'no table element' };
  const MAX_ROWS = 5000, MAX_CHARS = 262144;
  let chars = 0;
  const visible = (node) => {
    const style = getComputedStyle(node);
    return style.display !== 'none' && style.visibility !== 'hidden';
  };
  const cellText = (node) => (node.innerText || node.textContent || '').replace(/\s+/g, ' ').trim();
  const take = (cells) => cells.map((cell) => {
    const text = cellText(cell);
    chars += text.length;
    return text;
  });
  const full = (taken) => taken >= MAX_ROWS || chars >= MAX_CHARS;
  if (el.tagName === 'TABLE') {
    const rows = Array.from(el.querySelectorAll('tr')).filter((row) => row.closest('table') === el && visible(row));
    const cellsOf = (row) => Array.from(row.querySelectorAll('th, td'))
      .filter((cell) => cell.closest('tr') === row && visible(cell));
    const head = rows.filter((row) => row.parentElement && row.parentElement.tagName === 'THEAD' &&
      row.parentElement.parentElement === el);
    let headers = [];
    let body = rows;
    if (head.length > 0) {
      headers = take(cellsOf(head[head.length - 1]));
      body = rows.filter((row) => !head.includes(row));
    } else if (rows.length > 0) {
      const first = cellsOf(rows[0]);
      if (first.length > 0 && first.every((cell) => cell.tagName === 'TH')) {
        headers = take(first);
        body = rows.slice(1);
      }
    }
    const out = [];
    for (const row of body) {
      if (full(out.length)) break;
      const cells = cellsOf(row);
      if (cells.length === 0) continue;
      out.push(take(cells));
    }
    return { headers, rows: out };
  }
  const role = (el.getAttribute('role') || '').toLowerCase();
  const tableRoles = ['table', 'grid', 'treegrid'];
  if (tableRoles.includes(role)) {
    const ownerOf = (row) => {
      let node = row.parentElement;
      while (node) {
        if (node.tagName === 'TABLE' || tableRoles.includes((node.getAttribute('role') || '').toLowerCase())) return node;
        node = node.parentElement;
      }
      return null;
    };
    const rows = Array.from(el.querySelectorAll('[role="row"]')).filter((row) => visible(row) && ownerOf(row) === el);
    const cellRoles = ['columnheader', 'rowheader', 'gridcell', 'cell'];
    let headers = [];
    const out = [];
    for (const row of rows) {
      if (full(out.length)) break;
      const cells = Array.from(row.querySelectorAll('[role]')).filter((cell) =>
        cellRoles.includes(cell.getAttribute('role')) && cell.parentElement &&
        cell.parentElement.closest('[role="row"]') === row && visible(cell));
      if (cells.length === 0) continue;
      const roles = cells.map((cell) => cell.getAttribute('role'));
      const isHead = roles.includes('columnheader') && !roles.includes('gridcell') && !roles.includes('cell');
      if (isHead && out.length === 0) {
        headers = take(cells);
      } else {
        out.push(take(cells));
      }
    }
    return { headers, rows: out };
  }
  return { error: 'readTable matched a ' + (role || el.tagName.toLowerCase()) +
    ', not an HTML <table> or ARIA table/grid' };
})js";

}  // namespace page_functions

// Two kinds of failure are kept apart: an evaluation that gives no answer goes through
// `frame_gone_error`, while an answer with `exceptionDetails` means that the expression threw.
boost::asio::awaitable<api::StepResult<std::string>> page_text(const Page& page) {
  const auto tree = co_await cached_frame_tree(page, false);
  // Relies on the tree having at least one frame, with the main frame first.
  auto answer =
      co_await evaluate_in_frame(page, tree->frames.front(), std::string(kPageTextExpression), true);
  if (!answer) co_return frame_gone_error(answer.error());
  const auto& value = answer.value();
  // Checked before the result, because DevTools fills in `result` for a throw as well: after
  // `throw 'x'` its value is the string 'x', which would otherwise be returned as the page's text.
  if (const auto* details = json::find_member(value, "exceptionDetails")) {
    co_return api::StepError::error("page script: " + exception_text(*details, page));
  }
  // The inner lookup's pointer goes straight into the outer one, so the one null test below covers
  // a missing `result` and a missing `value`.
  const auto* text = json::find_member(json::find_member(value, "result"), "value");
  if (text != nullptr && text->is_string()) co_return text->get<std::string>();
  co_return std::string();
}

// An element that yields no text, such as a password field, gives an empty text marked whole, so a
// caller cannot tell it from an element that is really empty.
boost::asio::awaitable<api::StepResult<api::ReceivedText>> element_text(const Page& page,
                                                                        const ElementHandle& element) {
  TAV_CO_TRY(auto value, co_await element_call(page, element, page_functions::kElementReadText));
  co_return received_text(value, "text");
}

// The type is tested before each read, and a missing or non-boolean `cut` counts as whole. So
// {text: "abc", cut: true} gives "abc" marked cut, and {text: 5} gives an empty text marked whole.
api::ReceivedText received_text(const json::Value& answer, std::string_view member) {
  const auto* text = json::find_member(answer, member);
  const auto* cut = json::find_member(answer, "cut");
  return api::ReceivedText{
      .text = text != nullptr && text->is_string() ? text->get<std::string>() : std::string(),
      .end =
          cut != nullptr && cut->is_boolean() && cut->get<bool>() ? api::TextEnd::Cut : api::TextEnd::Whole};
}

}  // namespace tav::runner::page
