// Joins a test script and the TestModule scripts it imports into one classic script.
//
// The script engine runs one classic script and has no module loader. So each TestModule becomes a
// constant `__tav_mod_<index>` holding a frozen object of its exports, emitted after every module it
// imports from, and every import statement becomes a constant declaration that reads from those
// objects. Rewrites never add or remove a line, so each source line sits at a known line of the
// bundle, and `segments` maps bundle lines back to the script they came from.
//
// Used only on local runs, by the local test loader and the script check. A pure function of its
// inputs: it reads no files, keeps nothing between calls and may run on any thread. Module graphs
// are walked without recursion, so long import chains cannot exhaust the stack.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "spec/file/loader.h"
#include "spec/js_module/module_error.h"
#include "spec/objects/test.h"

namespace tav::spec::js_module {

// The loaded document of a kind and name among the caller's documents (the local test loader's
// set), or null when none was loaded under them. The bundler only asks for TestModules; a lookup
// has no other effect.
using FindSpecDocument = std::function<const LoadedSpec*(SpecKind kind, std::string_view name)>;

// A run of consecutive bundle lines that came from one source script.
struct BundleSegment {
  std::optional<ScriptOrigin> origin;  // absent for the test's own script
  std::uint32_t first_line = 0;        // bundle line (1-based) of the segment's first line
  std::uint32_t line_count = 0;        // lines of the segment's script (0 for an empty script)

  friend bool operator==(const BundleSegment&, const BundleSegment&) = default;
};

// Bundle line L with first_line <= L < first_line + line_count is line L - first_line + 1 of the
// segment's script, and that is the line the same text has in the source script. Lines outside every
// segment were written by the bundler (comments, wrappers, export objects).
struct ScriptBundle {
  std::string script;
  std::vector<BundleSegment> segments;  // in the order their lines appear
  std::vector<std::string> modules;     // TestModule names included, in emit order

  friend bool operator==(const ScriptBundle&, const ScriptBundle&) = default;
};

// Bundles `test` with the TestModules `find` gives that it reaches through its import statements
// and its `imports` list. A test that imports nothing comes back unchanged as one segment.
//
// Errors come from the first phase that finds any, all of that phase: the scan of the test's script;
// else the first bad name of the `imports` list alone (line 1); else missing modules (no document, or
// one that is no TestModule), cycles and scan
// errors of TestModule scripts; else missing and duplicate exports between modules; else names the
// test's own imports ask for that their module does not export.
Result<ScriptBundle, ModuleErrors> bundle_test_script(const FindSpecDocument& find, const Test& test);

// Whether `test` must be bundled: it names TestModules in `imports`, or its script has an import
// statement, or its script does not scan (so that bundling reports why). Never fails.
bool test_needs_modules(const Test& test);

}  // namespace tav::spec::js_module
