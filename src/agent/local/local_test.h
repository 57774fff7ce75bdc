// Loading one Test file for a local run, without a server: the test document, the TestModules it
// imports, an Environment file, `--param` values and secret values, compiled into the test a run
// executes, with the fixed bounds of a local run.
//
// Every problem is an error line; the loader goes on where one command can show several problems
// together (module files, parameters, secrets) and stops where later steps depend on what failed.
// Nothing is written to disk; secret values are held only in the result.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/config/environment.h"
#include "agent/wire/case_poll.h"
#include "base/error.h"
#include "spec/file/loader.h"
#include "spec/js_module/bundler.h"
#include "spec/objects/compiled_test.h"

namespace tav::agent::local {

using ErrorLines = std::vector<std::string>;

struct LocalTest {
  // `test.secrets` maps the test's secret names to the Secrets that supply them, as a dispatched case
  // carries them.
  spec::TavolinAgentTest test;
  // Secret values by Secret name.
  std::map<std::string, std::string> secret_values;
  wire::CaseBounds bounds;
  // Where each line of a bundled script came from, for script errors in the author's lines; empty
  // when the test's own script runs.
  std::vector<spec::js_module::BundleSegment> segments;
};

struct LocalTestInputs {
  std::filesystem::path test_file;
  std::optional<std::filesystem::path> secrets_file;
  std::optional<std::filesystem::path> environment_file;
  std::vector<std::pair<std::string, std::string>> params;  // command-line order
};

// The fixed limits of a local run (those a dispatched case receives from the server).
wire::CaseBounds local_run_bounds();

Result<LocalTest, ErrorLines> load_local_test(const LocalTestInputs& inputs,
                                              const config::EnvironmentLookup& environment);

// Appends every module document in `directory` and below it (paths taken relative to `root`) to
// `documents`, and every failure to `errors`. Entries are taken in byte order of their names, and a
// directory is walked where it sorts. Links are followed only while they stay inside `root`, and
// folders only 16 levels deep; a link out of it, a deeper folder and a file that is no regular file
// are reported as failures.
void load_test_modules(const std::filesystem::path& root, const std::filesystem::path& directory,
                       std::vector<spec::LoadedSpec>& documents, ErrorLines& errors);

}  // namespace tav::agent::local
