/*
 * Checks one use of `app` in a script's tokens against the table of operations and adds what it
 * finds to the caller's findings. `check_app_use` reads the operation's name, then sets up a
 * `CallCheck` that examines the selector arguments and file names of that call. Without an engine
 * kind, the rules that tell browser from desktop tests stay silent; without facts, so do the rules
 * on the test's files. The checks see tokens, not values, so an argument built from variables or
 * expressions is mostly passed over.
 */
#include "runner/check/internal/app_rules.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/text/quote.h"
#include "desktop/keys/shell_chord.h"
#include "runner/api/app_operations.h"

namespace tav::runner::check::internal {
namespace {

// A selector array holds a primary selector and its fallbacks.
constexpr std::size_t kMaxSelectors = 8;

// Fields that belong to one kind of test. A field in neither this list nor the next, such as
// `role` or `text`, passes for both kinds.
constexpr std::string_view kDesktopFields[] = {"ocr", "className", "automationId", "window"};
constexpr std::string_view kBrowserFields[] = {"css", "xpath", "frame", "pierce"};
// What a browser test can wait for. These are compared with the keys of a lone `waitFor` object,
// not with those of selectors inside an array.
constexpr std::string_view kBrowserWaitKeys[] = {"url", "page", "dialog", "response", "download"};
constexpr std::string_view kMouseButtons[] = {"left", "right", "middle"};

template <std::size_t N>
bool is_any_of_names(std::string_view text, const std::string_view (&names)[N]) {
  // The match is exact and case-sensitive: `Left` is not `left`.
  return std::find(std::begin(names), std::end(names), text) != std::end(names);
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The names of `names` that `known` does not hold, in order.
std::vector<std::string_view> names_not_in(const std::vector<std::string_view>& names,
                                           const std::vector<std::string>& known) {
  // The results are views of the same text as the input names. A name listed twice is reported
  // twice here.
  std::vector<std::string_view> missing;
  for (const std::string_view name : names) {
    if (!contains(known, name)) missing.push_back(name);
  }
  return missing;
}

// The checks of one `app.<op>(...)` call at one place of the script.
class CallCheck {
 public:
  // Keeps views, a pointer and a reference to the caller's data, so an instance must not outlive
  // the call it checks.
  CallCheck(std::span<const ScriptToken> tokens, std::uint32_t line, std::string_view op,
            std::optional<api::EngineKind> kind, const ScriptFacts* facts, Findings& findings)
      : tokens_(tokens), line_(line), op_(op), kind_(kind), facts_(facts), findings_(findings) {}

  // One selector argument: a selector array (each element examined with its own line) or a single
  // selector value.
  void selector_arg(TokenRange arg) {
    if (is_bracket_group(tokens_, arg, "[")) {
      const std::vector<TokenRange> elements = call_args(tokens_, arg.start);
      if (elements.empty()) add(line_, "selector array must not be empty");
      // Nine selectors get this message, and each of the nine is still examined below.
      if (elements.size() > kMaxSelectors) {
        add(line_, fmt::format("selector array has at most {} selectors", kMaxSelectors));
      }
      for (const TokenRange& element : elements) {
        // An array may span several lines, so a finding names the line where its element starts.
        selector_value(element, tokens_[element.start].line, /*in_array=*/true);
      }
      return;
    }
    selector_value(arg, line_, /*in_array=*/false);
  }

  // The string literals of the call's second argument, whose "(" is at `open`: a single string, or
  // the strings directly inside an array literal.
  std::vector<std::string_view> second_arg_strings(std::size_t open) const {
    std::optional<std::size_t> comma;
    for_each_top_level(tokens_, open, [&](std::size_t k) {
      if (tokens_[k].is_punct(",")) comma = k;
      // Returning false ends the walk at the first comma directly inside the call. For
      // `app.upload("#f", ["a.png", "b.png"])` that is the comma after `"#f"`, and the array
      // behind it yields both names.
      return !comma;
    });
    return comma ? strings_at(*comma + 1) : std::vector<std::string_view>{};
  }

  // Each name of `names` that is not among the test's files (facts must be known).
  void missing_files(const std::vector<std::string_view>& names, std::uint32_t line) {
    for (const std::string_view name : names_not_in(names, facts_->file_names)) {
      add(line, fmt::format("{} is not one of the test's files", text::quoted(name)));
    }
  }

  void add(std::string_view message) { add(line_, message); }
  void add(std::uint32_t line, std::string_view message) {
    // `check_test_script` later passes the finished text to `map_finding_line`, so the `line N: `
    // prefix must keep the form the other findings use.
    findings_.plain.push_back(fmt::format("line {}: {}", line, message));
  }

 private:
  // Without a kind this and `is_browser` are both false, so a false result here does not mean a
  // browser test.
  bool is_desktop() const { return kind_ == api::EngineKind::Desktop; }
  bool is_browser() const { return kind_ == api::EngineKind::Browser; }

  void selector_value(TokenRange value, std::uint32_t line, bool in_array) {
    // The string must be the whole value: `"#a" + id` is several tokens and is not judged. On
    // desktop, `upload` is exempt here and from the browser-field rule below.
    if (value.end - value.start == 1 && tokens_[value.start].kind == ScriptTokenKind::Str) {
      if (is_desktop() && op_ != "upload") {
        add(line,
            "CSS selector string is for browser tests; desktop tests select by { role, name }, { text }, "
            "{ automationId } or { ocr }");
      }
      return;
    }
    if (in_array && is_bracket_group(tokens_, value, "[")) {
      add(line, "nested selector arrays are not allowed");
      return;
    }
    // From here on only object literals are examined; a variable or a function call cannot be
    // judged from its tokens.
    if (!is_bracket_group(tokens_, value, "{")) return;
    // The field rules need the engine kind and the image rule needs the facts, so either can run
    // without the other.
    if (kind_) selector_fields(object_keys(tokens_, value.start), line, in_array);
    if (facts_ == nullptr) return;
    if (const auto image = object_string_value(tokens_, value.start, "image")) missing_files({*image}, line);
  }

  void selector_fields(const std::vector<std::string_view>& keys, std::uint32_t line, bool in_array) {
    const bool single_wait = op_ == "waitFor" && !in_array;
    if (is_desktop() && single_wait) {
      for (const std::string_view key : keys) {
        if (is_any_of_names(key, kBrowserWaitKeys)) {
          // Doubled braces print as one, so the key `url` gives `app.waitFor({ url }) is for
          // browser tests`.
          add(line, fmt::format("app.waitFor({{ {} }}) is for browser tests", key));
        }
      }
    }
    if (is_browser()) {
      // A browser test may wait for a window (a pop-up) with `waitFor({ window })`.
      const bool window_wait = single_wait && keys.size() == 1 && keys.front() == "window";
      for (const std::string_view key : keys) {
        // `waitFor({ window: "Login" })` passes in a browser test. With a second key, as in `{
        // window: "Login", text: "OK" }`, it is no longer a plain window wait and `window` is
        // reported.
        if (is_any_of_names(key, kDesktopFields) && !(key == "window" && window_wait)) {
          add(line, fmt::format("selector field {} is for desktop tests", key));
        }
      }
    }
    if (is_desktop() && op_ != "upload") {
      for (const std::string_view key : keys) {
        if (is_any_of_names(key, kBrowserFields)) {
          add(line, fmt::format("selector field {} is for browser tests", key));
        }
      }
    }
  }

  // The string names of a second argument that starts at `start`.
  std::vector<std::string_view> strings_at(std::size_t start) const {
    // A string counts as a name when the argument or element ends right after it; in `"a" + ext`
    // the real name is unknown, so nothing is reported.
    const auto ends_name = [&](std::size_t k) {
      return punct_at(tokens_, k, ")") || punct_at(tokens_, k, ",") || punct_at(tokens_, k, "]");
    };
    // The comma may have been the last token, which puts `start` one past the end.
    if (start >= tokens_.size()) return {};
    if (tokens_[start].kind == ScriptTokenKind::Str) {
      if (ends_name(start + 1)) return {tokens_[start].text};
      return {};
    }
    if (!tokens_[start].is_punct("[")) return {};
    std::vector<std::string_view> names;
    for_each_top_level(tokens_, start, [&](std::size_t k) {
      // The string must also begin its element: `["a.png", dir + "b.png"]` yields `a.png` alone.
      // `k - 1` cannot wrap, since the walk runs inside the bracket at `start`.
      const bool after_separator = tokens_[k - 1].is_punct("[") || tokens_[k - 1].is_punct(",");
      if (tokens_[k].kind == ScriptTokenKind::Str && after_separator && ends_name(k + 1)) {
        names.push_back(tokens_[k].text);
      }
      return true;
    });
    return names;
  }

  // The whole script's tokens, not just this call's: the ranges and positions used here are
  // indices into the full list.
  std::span<const ScriptToken> tokens_;
  std::uint32_t line_;
  std::string_view op_;
  std::optional<api::EngineKind> kind_;
  // Null when nothing is known of the test; `missing_files` reads it without a check, so its
  // callers test it first.
  const ScriptFacts* facts_;
  Findings& findings_;
};

// The call's first argument is a literal (a string, number, regular expression, template literal
// without substitutions, or an object literal), so the assertion can never fail.
bool is_literal_condition(std::span<const ScriptToken> tokens, std::size_t open) {
  if (open + 1 >= tokens.size() || !tokens[open].is_punct("(")) return false;
  const ScriptToken& first = tokens[open + 1];
  // An opening brace is enough to decide. The other literals must fill the argument, so
  // `app.assert("a" === x)` is not reported.
  if (first.is_punct("{")) return true;
  if (first.kind != ScriptTokenKind::Str && first.kind != ScriptTokenKind::Other) return false;
  return open + 2 < tokens.size() && (tokens[open + 2].is_punct(",") || tokens[open + 2].is_punct(")"));
}

}  // namespace

// `app_index` must be the position of the `app` token. The checks that follow are independent, so
// one call can produce several findings.
void check_app_use(std::span<const ScriptToken> tokens, std::size_t app_index,
                   std::optional<api::EngineKind> kind, const ScriptFacts* facts, Findings& findings) {
  const std::uint32_t line = tokens[app_index].line;
  // With `app["click"]` or `app[name]` the operation is not read from the brackets, so the access
  // itself is refused and nothing else is checked.
  if (punct_at(tokens, app_index + 1, "[")) {
    findings.plain.push_back(fmt::format("line {}: dynamic access to app is not allowed", line));
    return;
  }
  const std::size_t name_index = app_index + 2;
  // A bare `app`, for instance passed on as a value, names no operation and is left alone.
  if (!(punct_at(tokens, app_index + 1, ".") || punct_at(tokens, app_index + 1, "?.")) ||
      name_index >= tokens.size() || tokens[name_index].kind != ScriptTokenKind::Ident) {
    return;
  }
  const std::string_view op = tokens[name_index].text;
  CallCheck call(tokens, line, op, kind, facts, findings);
  const api::AppOperation* operation = api::find_app_operation(op);
  // None of these findings ends the check: an operation meant for the other kind of test still has
  // its arguments examined. An unknown one has no selector arguments to look at.
  if (operation == nullptr) {
    call.add(fmt::format("app.{} is not part of the test API", op));
  } else if (kind == api::EngineKind::Browser && operation->target == api::AppTarget::DesktopOnly) {
    call.add(fmt::format("app.{} is for desktop tests", op));
  } else if (kind == api::EngineKind::Desktop && operation->target == api::AppTarget::BrowserOnly) {
    call.add(fmt::format("app.{} is for browser tests", op));
  }

  const std::size_t open = name_index + 1;
  // A mention without a call, such as `const f = app.click`, has had its name checked and has no
  // arguments.
  if (!punct_at(tokens, open, "(")) return;
  const std::vector<TokenRange> args = call_args(tokens, open);

  const api::SelectorArgs selectors = operation == nullptr ? api::SelectorArgs::None : operation->selectors;
  if (selectors != api::SelectorArgs::None && !args.empty()) call.selector_arg(args[0]);
  if (selectors == api::SelectorArgs::FirstAndSecond && args.size() > 1) call.selector_arg(args[1]);

  if (op == "click" && args.size() >= 2) {
    const TokenRange options = args[1];
    // The button is known only from an object literal with a string value; options held in a
    // variable are not judged.
    const std::optional<std::string_view> button = is_bracket_group(tokens, options, "{")
                                                       ? object_string_value(tokens, options.start, "button")
                                                       : std::nullopt;
    if (button && !is_any_of_names(*button, kMouseButtons)) {
      call.add(fmt::format(R"(click: unknown button {} (expected "left", "right", or "middle"))",
                           text::quoted(*button)));
    }
  }
  // In a desktop test the second argument of `upload` is not compared with the test's files; with
  // no kind given, it is.
  if (facts != nullptr && (op == "expectImage" || (op == "upload" && kind != api::EngineKind::Desktop))) {
    call.missing_files(call.second_arg_strings(open), line);
  }
  // The key must be a lone string followed by a comma or the closing bracket, so a chord put
  // together by an expression is skipped.
  if (kind == api::EngineKind::Desktop && op == "press" && open + 1 < tokens.size() &&
      tokens[open + 1].kind == ScriptTokenKind::Str &&
      (punct_at(tokens, open + 2, ",") || punct_at(tokens, open + 2, ")"))) {
    if (const auto refusal = desktop::keys::shell_chord_message(tokens[open + 1].text)) {
      // Kept apart from the plain findings because the checker reports these under a code of their
      // own.
      findings.coded.push_back(
          fmt::format("line {}: press: {}; desktop tests send keys to the app only", line, *refusal));
    }
  }
  if (op == "assert" && is_literal_condition(tokens, open)) {
    call.add(
        R"(app.assert with a literal condition never fails; assert on a value, e.g. app.assert(app.find({ text: "monatlich" }), "price missing"))");
  }
}

}  // namespace tav::runner::check::internal
