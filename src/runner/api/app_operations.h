// The test API: the members of a script's `app` object, one row each. The script checker, the
// dispatcher, the checkpoints, the step loop, the action log and the script prelude all take their
// lists from this table; the prelude's member list is printed from it at build time
// (engine/tools/print_app_members.cpp), so a member added here reaches every one of them.
//
// The table depends on nothing but the standard library, so that the checker and the build-time
// printer can read it without the run machinery.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace tav::runner::api {

// Which kind of test may call an operation.
enum class AppTarget : std::uint8_t { Both, BrowserOnly, DesktopOnly };

// Which arguments of an operation are selectors: the checker examines them, and the action log
// shows them as the call's selector.
enum class SelectorArgs : std::uint8_t { None, First, FirstAndSecond };

// Who carries out a call. The calls of the checkpoints and of the dispatcher are the ones counted
// against the run's action limit and bounded by the run's deadline.
enum class AppHandling : std::uint8_t {
  Prelude,     // answered inside the script (`cleanup`): it never reaches the host
  StepLoop,    // the step loop itself (`step`, `secret`, `assert`, `softAssert`)
  Checkpoint,  // the checkpoints' handler of the same name; they look again and again until their deadline
  Dispatcher,  // the dispatcher's handler of the same name
};

struct AppOperation {
  std::string_view name;
  AppTarget target;
  SelectorArgs selectors;
  // Traced as an action: the page's event log catches up before it and a frame is taken after it.
  bool action;
  AppHandling handling;
  // The member as the prelude writes it: its parameters, and either the arguments it sends over the
  // bridge (`returns`: whether it gives the answer back) or, for the few members that do more, its
  // whole body.
  std::string_view params;
  std::string_view call_args;
  bool returns;
  std::string_view body = {};
};

namespace app_operations_internal {

using enum AppTarget;
using enum AppHandling;
constexpr SelectorArgs kNoSel = SelectorArgs::None;
constexpr SelectorArgs kFirstSel = SelectorArgs::First;
constexpr SelectorArgs kBothSel = SelectorArgs::FirstAndSecond;

// In the order of the prelude's members (the order a script sees when it lists `app`).
inline constexpr std::array<AppOperation, 37> kTable = {{
    {"step", Both, kNoSel, false, StepLoop, "name", "toText(name)", false},
    {"find", Both, kFirstSel, false, Dispatcher, "sel", "opt(sel)", true},
    {"waitFor", Both, kFirstSel, false, Dispatcher, "sel, opts", "opt(sel), opt(opts)", true},
    {"click", Both, kFirstSel, true, Dispatcher, "sel, opts", "opt(sel), opt(opts)", false},
    {"fill", Both, kFirstSel, true, Dispatcher, "sel, value", "opt(sel), val(value)", false},
    {"clear", Both, kFirstSel, true, Dispatcher, "sel", "opt(sel)", false},
    {"press", Both, kNoSel, true, Dispatcher, "key", "toText(key)", false},
    {"typeText", Both, kNoSel, true, Dispatcher, "text, opts", "val(text), opt(opts)", false},
    {"readText", Both, kFirstSel, false, Dispatcher, "sel", "opt(sel)", true},
    {"readTable", Both, kFirstSel, false, Dispatcher, "sel", "opt(sel)", true},
    {"drag", Both, kBothSel, true, Dispatcher, "from, to", "opt(from), opt(to)", false},
    {"clickAt", Both, kNoSel, true, Dispatcher, "x, y", "toNumber(x), toNumber(y)", false},
    {"assert", Both, kNoSel, false, StepLoop, "cond, message", "", false,
     "{ if (!cond) call('assert', [textOrNull(message)]); }"},
    {"softAssert", Both, kNoSel, false, StepLoop, "cond, message", "toBoolean(cond), textOrNull(message)",
     false},
    {"expectText", Both, kFirstSel, false, Dispatcher, "sel, expected, opts",
     "opt(sel), opt(expected), opt(opts)", true},
    {"expectVisible", Both, kFirstSel, false, Checkpoint, "sel, opts", "opt(sel), opt(opts)", true},
    {"expectHidden", Both, kFirstSel, false, Checkpoint, "sel, opts", "opt(sel), opt(opts)", false},
    {"expectValue", Both, kFirstSel, false, Checkpoint, "sel, expected, opts",
     "opt(sel), opt(expected), opt(opts)", true},
    {"expectUrl", BrowserOnly, kNoSel, false, Checkpoint, "expected, opts", "opt(expected), opt(opts)", true},
    {"expectTable", Both, kFirstSel, false, Checkpoint, "sel, expected, opts",
     "opt(sel), opt(expected), opt(opts)", true},
    {"expectImage", Both, kFirstSel, false, Checkpoint, "sel, fileRef, opts",
     "opt(sel), opt(fileRef), opt(opts)", true},
    {"snapshot", Both, kNoSel, false, Dispatcher, "", "", true},
    {"cookies", BrowserOnly, kNoSel, false, Dispatcher, "", "", true},
    {"closePage", BrowserOnly, kNoSel, false, Dispatcher, "", "", false},
    {"answerDialogs", BrowserOnly, kNoSel, false, Dispatcher, "answer", "opt(answer)", false},
    {"upload", BrowserOnly, kFirstSel, true, Dispatcher, "sel, files", "opt(sel), opt(files)", false},
    {"dismissWindows", DesktopOnly, kNoSel, false, Dispatcher, "rules", "opt(rules)", false},
    {"hover", Both, kFirstSel, true, Dispatcher, "sel", "opt(sel)", false},
    {"select", Both, kFirstSel, true, Dispatcher, "sel, option", "opt(sel), opt(option)", false},
    {"check", Both, kFirstSel, true, Dispatcher, "sel, checked", "opt(sel), opt(checked)", false},
    {"scroll", Both, kFirstSel, true, Dispatcher, "sel, by", "opt(sel), opt(by)", false},
    {"screenshot", Both, kNoSel, false, Dispatcher, "label", "textOrNull(label)", false},
    {"wait", Both, kNoSel, false, Dispatcher, "ms", "toNumber(ms)", false},
    {"navigate", BrowserOnly, kNoSel, true, Dispatcher, "url", "toText(url)", false},
    {"request", Both, kNoSel, false, Dispatcher, "method, url, opts", "", false,
     "{\n"
     "      const answer = call('request', [textOrNull(method), textOrNull(url), opt(opts)]);\n"
     "      if (isObject(answer)) answer.json = function () { return parseJson(answer.text); };\n"
     "      return answer;\n"
     "    }"},
    {"secret", Both, kNoSel, false, StepLoop, "name", "", false,
     "{\n"
     "      const text = toText(name);\n"
     "      call('secret', [text]);\n"
     "      return freezeObject({ secret: text });\n"
     "    }"},
    {"cleanup", Both, kNoSel, false, Prelude, "fn", "", false,
     "{\n"
     "      if (cleaning) throw new ErrorType('app.cleanup: a cleanup function cannot register another');\n"
     "      if (typeof fn !== 'function') throw new TypeErrorType('app.cleanup takes a function');\n"
     "      cleanups[cleanups.length] = fn;\n"
     "      nativeRegister();\n"
     "    }"},
}};

}  // namespace app_operations_internal

inline constexpr const std::array<AppOperation, 37>& kAppOperations = app_operations_internal::kTable;

// The row of `name` (exact, case-sensitive), or null when `app` has no such member.
constexpr const AppOperation* find_app_operation(std::string_view name) {
  const auto* found = std::find_if(kAppOperations.begin(), kAppOperations.end(),
                                   [&](const AppOperation& op) { return op.name == name; });
  return found == kAppOperations.end() ? nullptr : found;
}

// Whether `name` is an operation traced as an action (see `AppOperation::action`).
constexpr bool is_action_op(std::string_view name) {
  const AppOperation* op = find_app_operation(name);
  return op != nullptr && op->action;
}

// Whether `name` is carried out by `handling`.
constexpr bool is_handled_by(std::string_view name, AppHandling handling) {
  const AppOperation* op = find_app_operation(name);
  return op != nullptr && op->handling == handling;
}

// Whether a table of handlers (entries with an `op` name) has exactly one entry for each operation
// that `handling` carries out, and no other: each handler table checks itself against this one at
// compile time, so that an operation added here cannot go without its handler.
template <typename Handlers>
constexpr bool handlers_match(const Handlers& handlers, AppHandling handling) {
  std::size_t handled = 0;
  for (const AppOperation& operation : kAppOperations) {
    if (operation.handling != handling) continue;
    std::size_t entries = 0;
    for (const auto& entry : handlers) {
      if (entry.op == operation.name) ++entries;
    }
    if (entries != 1) return false;
    ++handled;
  }
  return handled == std::size(handlers);
}

}  // namespace tav::runner::api
