// The static check of a test script before it runs.
//
// It tells the author, line by line, what will not work in the test runner: syntax errors,
// asynchronous code, modules, the entry objects of other browser-automation tools, globals the
// runner does not provide, calls outside the `app` API or not fitting the test's kind, wrong
// selectors, unknown files and parameters. The script never runs.
//
// Three passes, the first that finds a problem deciding the outcome: the engine compiles the script
// (a syntax error gives that finding, plus one hint when the script uses async or await); the
// script is read as tokens (a token it cannot read gives that one finding); then every identifier
// is looked at with its neighbours and every finding is collected.
//
// Each call creates, uses and frees its own engine runtime on the calling thread and shares nothing,
// so any number of checks may run at once. No input makes it fail: every problem is a finding. The
// compile runs under a 64 MiB memory limit and the engine's stack limit, and the token rules are
// linear in the script's length, so hostile texts cost bounded time and memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/api/engine_kind.h"
#include "spec/js_module/bundler.h"
#include "spec/objects/test.h"

namespace tav::runner::check {

// What the check may know of the test beyond its script. Without facts, the parameter and file
// rules are skipped.
struct ScriptFacts {
  std::vector<std::string> param_names;  // the keys of the test's params table
  std::vector<std::string> file_names;   // the keys of the test's files table
  bool desktop = false;                  // a desktop test (else a browser test)
};

// The codes of findings: every finding is a script finding except a key chord that the Windows
// shell would take.
inline constexpr std::string_view kScriptFindingCode = "test.script";
inline constexpr std::string_view kShellKeyFindingCode = "test.desktop_shell_key";

// One finding. Messages about a place in the script begin with "line ", the line and ": ".
struct ScriptDiagnostic {
  std::string message;
  std::string_view code;  // kScriptFindingCode or kShellKeyFindingCode

  friend bool operator==(const ScriptDiagnostic&, const ScriptDiagnostic&) = default;
};

// Every finding of `script`, in token order, with the shell-key findings last; an identical finding
// right after itself is listed once. `facts` may be null; without `kind` the kind restrictions are
// skipped.
std::vector<ScriptDiagnostic> check_script_text(std::string_view script, const ScriptFacts* facts,
                                                std::optional<api::EngineKind> kind);

// The messages of the findings of a run's script, for a desktop test when `desktop`; no facts.
// Callers refuse the run when the list is not empty.
std::vector<std::string> check_script(std::string_view script, bool desktop);

// The messages of the findings of a test's own script (not bundled), with the kind of `facts`.
std::vector<std::string> check_script_for_test(std::string_view script, const ScriptFacts& facts);

// The messages of the findings of `test`'s script joined with the TestModules it imports (found
// through `find`), with the facts of `test`, each pointed back at the line of the test's own script
// or of the module it came from. When the modules cannot be joined, the module errors' texts.
std::vector<std::string> check_test_script(const spec::js_module::FindSpecDocument& find,
                                           const spec::Test& test);

// The facts the check knows of `test`: its parameter and file names, and whether it has a desktop
// section.
ScriptFacts script_facts(const spec::Test& test);

}  // namespace tav::runner::check
