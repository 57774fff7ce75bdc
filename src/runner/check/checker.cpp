/*
 * Turns a test script into a list of findings in stages: it compiles the text, splits it into
 * tokens, then applies the rules to each identifier. A stage runs only if the one before
 * succeeded, so a script with a syntax error gets no rule findings. `check_script_text` does this
 * work, and the other checks call it with different knowledge of the test and keep the messages
 * alone. `check_test_script` first bundles the test's script with its modules and afterwards maps
 * the reported lines back.
 */
#include "runner/check/checker.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "base/text/utf8.h"
#include "runner/check/internal/app_rules.h"
#include "runner/check/internal/compile_pass.h"
#include "runner/check/internal/findings.h"
#include "runner/check/line_map.h"
#include "runner/check/script_lexer.h"

namespace tav::runner::check {
namespace {

using internal::Findings;

// These are also ordinary variable names, so `visit` reports one only where it is used like an
// object or function and was not declared earlier.
constexpr std::string_view kFrameworkNames[] = {"cy", "page", "driver", "browser", "puppeteer", "playwright"};

// Globals of browsers, Node, Deno and Bun, and the engine's own escape hatches, that test scripts
// do not get.
constexpr std::string_view kUnavailableGlobals[] = {"fetch",
                                                    "XMLHttpRequest",
                                                    "WebSocket",
                                                    "EventSource",
                                                    "Worker",
                                                    "setTimeout",
                                                    "setInterval",
                                                    "setImmediate",
                                                    "clearTimeout",
                                                    "clearInterval",
                                                    "queueMicrotask",
                                                    "eval",
                                                    "Function",
                                                    "require",
                                                    "process",
                                                    "globalThis",
                                                    "Deno",
                                                    "Bun",
                                                    "os",
                                                    "std",
                                                    "WebAssembly",
                                                    "SharedArrayBuffer",
                                                    "Atomics"};

// A framework name declared earlier in the script with one of these is the script's own variable
// and is not reported.
constexpr std::string_view kDeclarationKeywords[] = {"const", "let", "var"};
// A script may also name a function `params` and so shadow the test's parameters.
constexpr std::string_view kParamsDeclarationKeywords[] = {"function", "const", "let", "var"};

constexpr std::string_view kAsyncHint =
    "the test API is synchronous: no async or await (app.click(sel), not await page.click(sel); see "
    "/catalog/test/api.d.ts)";

template <std::size_t N>
bool is_one_of(std::string_view text, const std::string_view (&names)[N]) {
  return std::find(std::begin(names), std::end(names), text) != std::end(names);
}

bool is_async_word(const ScriptToken& token) { return token.is_ident("async") || token.is_ident("await"); }

// Gives each message the general finding code; shell-key findings get theirs in
// `check_script_text`.
std::vector<ScriptDiagnostic> plain_diagnostics(std::vector<std::string> messages) {
  std::vector<ScriptDiagnostic> diagnostics;
  diagnostics.reserve(messages.size());
  for (std::string& message : messages)
    diagnostics.push_back(ScriptDiagnostic{std::move(message), kScriptFindingCode});
  return diagnostics;
}

// The outcome of a script the engine cannot compile: the syntax finding, and a hint when the script
// uses async or await (the likeliest cause in a test written for another tool).
std::vector<ScriptDiagnostic> syntax_outcome(std::string_view script,
                                             const internal::CompileProblem& problem) {
  std::vector<std::string> messages;
  messages.push_back(problem.line ? fmt::format("line {}: syntax error: {}", *problem.line, problem.text)
                                  : fmt::format("syntax error: {}", problem.text));
  // The token pass can fail on a script that does not compile; the syntax finding then stands
  // alone.
  if (auto tokens = lex_script(script)) {
    const auto& list = tokens.value();
    // Only the first such word is looked for, so a script full of `await` gets one hint.
    const auto async_word = std::find_if(list.begin(), list.end(), is_async_word);
    if (async_word != list.end())
      messages.push_back(fmt::format("line {}: {}", async_word->line, kAsyncHint));
  }
  return plain_diagnostics(std::move(messages));
}

// The rules on identifiers, applied to every token in order.
class TokenWalk {
 public:
  // Both sets of declarations are gathered from the whole script up front; the rules then ask
  // whether a name was declared before a given position.
  TokenWalk(std::span<const ScriptToken> tokens, const ScriptFacts* facts,
            std::optional<api::EngineKind> kind)
      : tokens_(tokens),
        facts_(facts),
        kind_(kind),
        declared_(tokens, kDeclarationKeywords),
        params_declared_(tokens, kParamsDeclarationKeywords) {}

  // Good for one call per instance, since the findings are moved out at the end.
  Findings run() {
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      // A name after a dot belongs to some object: `api.fetch` is not the global `fetch`.
      if (tokens_[i].kind != ScriptTokenKind::Ident || is_property_name(i)) continue;
      visit(i);
    }
    return std::move(findings_);
  }

 private:
  bool is_property_name(std::size_t i) const {
    // The test for zero comes first because `i` is unsigned and `i - 1` would wrap at the first
    // token.
    return i > 0 && (punct_at(tokens_, i - 1, ".") || punct_at(tokens_, i - 1, "?."));
  }

  bool is_object_key(std::size_t i) const {
    // In `{ process: 1 }` the name is a mere label. In `a ? process : b` a question mark precedes
    // it, so it still counts as a use, as does the shorthand `{ process }`, which has no colon.
    return punct_at(tokens_, i + 1, ":") && i > 0 &&
           (punct_at(tokens_, i - 1, "{") || punct_at(tokens_, i - 1, ","));
  }

  void add(std::size_t i, std::string_view message) {
    findings_.plain.push_back(fmt::format("line {}: {}", tokens_[i].line, message));
  }

  // At most one branch applies to a token. Every name that no branch knows passes without a
  // finding.
  void visit(std::size_t i) {
    const std::string_view name = tokens_[i].text;
    if (name == "async" || name == "await") {
      add(i, fmt::format("{} is not supported; the test API is synchronous", name));
    } else if (name == "import" || name == "export") {
      add(i, "modules are not available in test scripts");
    } else if (is_one_of(name, kFrameworkNames)) {
      // `page.goto(url)` is reported, but `page` passed as an argument is not, nor is a use after
      // `let page`.
      if ((punct_at(tokens_, i + 1, ".") || punct_at(tokens_, i + 1, "(")) &&
          !declared_.declared_before(name, i)) {
        add(i, fmt::format("{} is not defined: test scripts use the test API, app.* (app.click({{ role: "
                           "\"button\", name: \"…\" }}); see /catalog/test/api.d.ts)",
                           name));
      }
    } else if (name == "console") {
      // Reports `console.error` and the like; `console.log` and a bare `console` pass.
      if (punct_at(tokens_, i + 1, ".") && i + 2 < tokens_.size() &&
          tokens_[i + 2].kind == ScriptTokenKind::Ident && tokens_[i + 2].text != "log") {
        add(i, fmt::format("console.{} is not available; use console.log or print", tokens_[i + 2].text));
      }
    } else if (name == "params" && facts_ != nullptr) {
      // Without facts the test's parameters are unknown, and the rule stays off.
      if (!is_object_key(i)) check_params_access(i);
    } else if (name == "app") {
      // The call's own tokens are not skipped afterwards: the walk goes on through the arguments,
      // so an `await` inside `app.click(...)` is still found.
      internal::check_app_use(tokens_, i, kind_, facts_, findings_);
    } else if (is_one_of(name, kUnavailableGlobals) && !is_object_key(i)) {
      add(i, fmt::format("{} is not available in test scripts", name));
    }
  }

  // `params.name`, `params?.name` or `params["name"]` must name a parameter of the test, unless the
  // script declared a `params` of its own before.
  void check_params_access(std::size_t i) {
    if (params_declared_.declared_before("params", i)) return;
    std::optional<std::string_view> param;
    if ((punct_at(tokens_, i + 1, ".") || punct_at(tokens_, i + 1, "?.")) && i + 2 < tokens_.size() &&
        tokens_[i + 2].kind == ScriptTokenKind::Ident) {
      param = tokens_[i + 2].text;
    } else if (punct_at(tokens_, i + 1, "[") && i + 2 < tokens_.size() &&
               tokens_[i + 2].kind == ScriptTokenKind::Str && punct_at(tokens_, i + 3, "]")) {
      param = tokens_[i + 2].text;
    }
    // A computed access such as `params[key]`, or `params` passed as a whole, leaves nothing to
    // compare.
    if (!param) return;
    const auto& names = facts_->param_names;
    if (std::find(names.begin(), names.end(), *param) == names.end()) {
      add(i, fmt::format("params.{} is not a parameter of this test", *param));
    }
  }

  // A view of the token list that `check_script_text` holds; the list must outlive the walk.
  std::span<const ScriptToken> tokens_;
  const ScriptFacts* facts_;
  std::optional<api::EngineKind> kind_;
  DeclaredNames declared_;         // by const, let or var
  DeclaredNames params_declared_;  // also by function, for `params` alone
  Findings findings_;
};

// Drops the finding codes; a caller that needs them uses `check_script_text` itself.
std::vector<std::string> messages_of(std::vector<ScriptDiagnostic> diagnostics) {
  std::vector<std::string> messages;
  messages.reserve(diagnostics.size());
  for (ScriptDiagnostic& diagnostic : diagnostics) messages.push_back(std::move(diagnostic.message));
  return messages;
}

std::optional<api::EngineKind> kind_of(const ScriptFacts& facts) {
  return facts.desktop ? api::EngineKind::Desktop : api::EngineKind::Browser;
}

}  // namespace

std::vector<ScriptDiagnostic> check_script_text(std::string_view script, const ScriptFacts* facts,
                                                std::optional<api::EngineKind> kind) {
  // Scripts are read as Unicode text; invalid bytes stand for U+FFFD in every pass alike.
  std::string valid;
  // `valid` is declared outside this block because `script` views it from here on, through every
  // later pass.
  if (!text::is_valid_utf8(script)) {
    valid = text::to_valid_utf8(script);
    script = valid;
  }
  // Compiling comes first, so the token rules see only text that the engine accepts.
  if (const auto problem = internal::compile_problem(script)) return syntax_outcome(script, *problem);

  auto tokens = lex_script(script);
  // A script can compile and still be refused by the lexer; that refusal is then its single
  // finding.
  if (!tokens) {
    return plain_diagnostics({fmt::format("line {}: {}", tokens.error().line, tokens.error().message)});
  }
  Findings findings = TokenWalk(tokens.value(), facts, kind).run();

  // A rule that fires twice on one line (say, two selector fields) reports once.
  auto& plain = findings.plain;
  plain.erase(std::unique(plain.begin(), plain.end()), plain.end());
  std::vector<ScriptDiagnostic> diagnostics = plain_diagnostics(std::move(plain));
  // These follow all the plain findings, so the list as a whole is not in line order.
  for (std::string& message : findings.coded) {
    diagnostics.push_back(ScriptDiagnostic{std::move(message), kShellKeyFindingCode});
  }
  return diagnostics;
}

// Checks a script without knowing its test: the rules on parameter names and test files do not
// run.
std::vector<std::string> check_script(std::string_view script, bool desktop) {
  return messages_of(check_script_text(script, /*facts=*/nullptr,
                                       desktop ? api::EngineKind::Desktop : api::EngineKind::Browser));
}

// Takes the engine kind from the facts, so the two cannot disagree.
std::vector<std::string> check_script_for_test(std::string_view script, const ScriptFacts& facts) {
  return messages_of(check_script_text(script, &facts, kind_of(facts)));
}

// Copies the names of the parameters and files, not their values. The mere presence of `desktop`
// settings makes it a desktop test.
ScriptFacts script_facts(const spec::Test& test) {
  ScriptFacts facts;
  for (const auto& entry : test.params) facts.param_names.push_back(entry.first);
  for (const auto& entry : test.files) facts.file_names.push_back(entry.first);
  facts.desktop = test.desktop.has_value();
  return facts;
}

std::vector<std::string> check_test_script(const spec::js_module::FindSpecDocument& find,
                                           const spec::Test& test) {
  auto bundle = spec::js_module::bundle_test_script(find, test);
  // If bundling fails there is no script to check, so the module errors are the whole result.
  if (!bundle) {
    std::vector<std::string> messages;
    for (const auto& error : bundle.error()) messages.push_back(spec::js_module::fmt_module_error(error));
    return messages;
  }
  const ScriptFacts facts = script_facts(test);
  std::vector<std::string> messages = check_script_for_test(bundle.value().script, facts);
  // The findings count lines in the bundled script, which the author of the test does not see; the
  // bundle's segments lead back to the source lines.
  for (std::string& message : messages) message = map_finding_line(message, bundle.value().segments);
  return messages;
}

}  // namespace tav::runner::check
