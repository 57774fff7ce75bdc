/*
 * Loads a test file, checks its script, bundles in modules where the script needs them, resolves
 * parameters and secrets, and packs the outcome into a compiled test with fixed local bounds.
 * `load_local_test` drives these stages in order, and a stage that fails returns its errors before
 * the next one starts. Parameter resolution has to come before the secrets, since it yields the
 * map of secret names that `read_secrets` looks up, and before the target, which is built from the
 * resolved values. Module loading, parameter conversion and secret lookup collect their errors, so
 * that a user can see several problems at once.
 */
#include "agent/local/local_test.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "agent/config/file_read.h"
#include "base/digest.h"
#include "base/json/value.h"
#include "base/path_text.h"
#include "base/text/quote.h"
#include "base/text/utf8.h"
#include "core/duration.h"
#include "runner/check/checker.h"
#include "spec/js_module/bundler.h"
#include "spec/objects/environment_pattern.h"
#include "spec/parse/toml_reader.h"
#include "spec/rules/test_target.h"
#include "spec/template/param_resolution.h"

namespace tav::agent::local {
namespace {

namespace fs = std::filesystem;

// Documents are refused past 1 MiB by the loader, which says so; reading stops well above that so
// that the loader's own finding is what a user sees.
constexpr std::size_t kMaxReadBytes = 8u << 20;
// A secrets file holds a few names and values.
constexpr std::size_t kMaxSecretsBytes = 1u << 20;
// The nearest directories searched for "test-modules": the test's own and four ancestors.
constexpr int kModuleSearchDepth = 5;
// How deep module folders nest below test-modules; a deeper one is reported, not walked.
constexpr int kMaxModuleFolderDepth = 16;

// With `Fail` a missing file comes back as an error, which is why `content` is dereferenced
// without a check. Text that is not UTF-8 is refused here, before a parser or a message gets it.
Result<std::string> read_text(const fs::path& path, std::size_t max_bytes) {
  TAV_TRY(auto content, config::read_whole_file(path, max_bytes, config::IfMissing::Fail));
  std::string text = std::move(*content);
  if (!text::is_valid_utf8(text)) return Error(std::string(config::kNotUtf8Text));
  return text;
}

// The file's own name when it is UTF-8, else `fallback`.
std::string file_name_or(const fs::path& path, std::string_view fallback) {
  std::string name = path_to_utf8(path.filename());
  if (name.empty() || !text::is_valid_utf8(name)) return std::string(fallback);
  return name;
}

std::string path_text(const fs::path& path) { return path_to_utf8(path); }

void append_findings(ErrorLines& errors, std::string_view prefix,
                     const std::vector<spec::Finding>& findings) {
  for (const std::string& line : spec::format_findings(findings)) {
    // The test file's own findings are added with an empty prefix and stay bare; those of modules
    // and environments get their path in front.
    errors.push_back(prefix.empty() ? line : fmt::format("{}: {}", prefix, line));
  }
}

// The script check's findings as load errors.
ErrorLines script_lines(const std::vector<std::string>& findings) {
  ErrorLines lines;
  for (const std::string& finding : findings) lines.push_back(fmt::format("spec.script {}", finding));
  return lines;
}

// Climbs from the test's folder to the nearest "test-modules". The path is made canonical first,
// so that a relative "a.toml" has real parents to climb and a linked test is searched from where
// its file lies. For /w/p/tests/a.toml the folders tried are /w/p/tests, /w/p, /w and /, and after
// them the working directory.
std::optional<fs::path> find_modules_directory(const fs::path& test_file) {
  std::error_code error;
  fs::path canonical = fs::canonical(test_file, error);
  if (error) canonical = test_file;
  fs::path directory = canonical.parent_path();
  for (int i = 0; i < kModuleSearchDepth; ++i) {
    const fs::path candidate = directory / "test-modules";
    if (fs::is_directory(candidate, error)) return candidate;
    // The parent of a root directory is the root itself, so without this check the loop would try
    // the same folder again until its count ran out.
    if (!directory.has_parent_path() || directory.parent_path() == directory) break;
    directory = directory.parent_path();
  }
  if (fs::is_directory("test-modules", error)) return fs::path("test-modules");
  return std::nullopt;
}

// Whether `path` (canonical) is `root` (canonical) or inside it.
bool is_within(const fs::path& path, const fs::path& root) {
  // Compares whole path components, so /a/modules-old is not inside /a/modules, as a plain text
  // prefix would have it. A `path` shorter than `root` runs out first and gives false.
  return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

// One walk over a modules folder. `documents` and `errors` are the caller's lists and must outlive
// the walk; a file that does not load adds its errors and the walk goes on. `walked` holds
// canonical directories, so a folder reached by two routes is read once.
struct ModuleWalk {
  fs::path root;            // as given: the documents' paths are relative to it
  fs::path canonical_root;  // links are followed only as far as they stay below it
  std::vector<spec::LoadedSpec>& documents;
  ErrorLines& errors;
  std::set<fs::path> walked;

  std::string document_path(const fs::path& entry) const {
    // Purely textual, so `entry` must be spelled from the same `root`: with root /w/test-modules,
    // the entry /w/test-modules/ui/login.toml becomes "test-modules/ui/login.toml". The generic
    // form keeps forward slashes on Windows too.
    return "test-modules/" + entry.lexically_relative(root).generic_string();
  }

  // Whether `entry`, links resolved, stays inside the modules folder; reports it when not.
  bool stays_inside(const fs::path& entry, fs::path& identity) {
    std::error_code error;
    identity = fs::canonical(entry, error);
    // An entry that does not resolve, such as a dangling link, is passed over without an error
    // line.
    if (error) return false;
    if (is_within(identity, canonical_root)) return true;
    errors.push_back(fmt::format("{}: is a link out of the modules folder, which is not followed",
                                 text::to_valid_utf8(document_path(entry))));
    return false;
  }

  // Reads one folder and descends depth first. The starting folder has depth 0, so a folder at
  // depth 16 is still read and one at 17 is reported.
  void walk(const fs::path& directory, int depth) {
    std::error_code error;
    fs::path identity;
    // Directory links are followed inside the folder, so a link back up the tree must not walk it
    // again and again.
    if (!stays_inside(directory, identity) || !walked.insert(identity).second) return;
    if (depth > kMaxModuleFolderDepth) {
      errors.push_back(fmt::format("{}: folders nest deeper than {} levels below test-modules",
                                   text::to_valid_utf8(document_path(directory)), kMaxModuleFolderDepth));
      return;
    }

    std::vector<fs::path> entries;
    fs::directory_iterator it(directory, error);
    if (error) return;
    // `increment(error)` reports a failed step through `error` where `++` would throw; the entries
    // gathered before it are still processed.
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
      if (error) break;
      entries.push_back(it->path());
    }
    // The standard library leaves directory order unspecified. Sorting by name makes the order of
    // documents and errors repeatable, and the order matters because later documents win in the
    // lookup of `load_local_test`.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    for (const fs::path& entry : entries) {
      // `is_directory` follows links, so a linked folder goes into `walk` as well, where
      // `stays_inside` decides on it.
      if (fs::is_directory(entry, error)) {
        walk(entry, depth + 1);
        continue;
      }
      if (entry.extension() != ".toml") continue;
      const std::string path = document_path(entry);
      // Only a link needs the check, since an ordinary file lies in a folder that was already
      // found inside. Overwriting `identity` does no harm: the folder's own value is in `walked`
      // by now.
      if (fs::is_symlink(entry, error) && !stays_inside(entry, identity)) continue;
      auto text = read_text(entry, kMaxReadBytes);
      if (!text) {
        errors.push_back(fmt::format("{}: {}", path, text.error().text()));
        continue;
      }
      auto loaded = spec::load_spec_file(path, text.value());
      if (!loaded) {
        append_findings(errors, path, loaded.error());
        continue;
      }
      documents.push_back(std::move(loaded).value());
    }
  }
};

// `name` stays empty when no environment file was given. `resolved` carries the parameter values
// and the map from the test's secret names to the Secrets they refer to.
struct EnvironmentResolution {
  std::optional<std::string> name;
  spec::ResolvedParams resolved;
};

// The `kind` text of a TOML document, when it parses and has one.
std::optional<std::string> declared_kind(std::string_view text) {
  auto document = toml_reader::read(text, toml_reader::Options{});
  if (!document || !document.value().value.is_object()) return std::nullopt;
  const json::Value& value = document.value().value;
  const auto kind = value.find("kind");
  if (kind == value.end() || !kind->is_string()) return std::nullopt;
  return kind->get<std::string>();
}

// Problems with reading or loading the environment file end the resolution at once. An environment
// that the test does not allow and bad `--param` values are collected and returned together,
// before anything is resolved from them.
Result<EnvironmentResolution, ErrorLines> resolve_local_environment(
    const spec::Test& test, const std::optional<fs::path>& environment_file,
    const std::vector<std::pair<std::string, std::string>>& params) {
  ErrorLines errors;
  std::optional<spec::LoadedSpec> environment;
  if (environment_file) {
    const std::string shown_path = path_text(*environment_file);
    auto read = read_text(*environment_file, kMaxReadBytes);
    if (!read) return ErrorLines{fmt::format("{}: {}", shown_path, read.error().text())};
    const std::string& text = read.value();
    // Looked at before the full load, so that a document of another kind gets this one clear line.
    // When no kind can be read, the text goes on to the loader, which reports its own findings.
    if (auto kind = declared_kind(text); kind && *kind != "Environment") {
      return ErrorLines{fmt::format("{}: is a {}, not an Environment", shown_path, *kind)};
    }
    auto loaded =
        spec::load_spec_file("environments/" + file_name_or(*environment_file, "environment.toml"), text);
    if (!loaded) {
      ErrorLines lines;
      append_findings(lines, shown_path, loaded.error());
      return lines;
    }
    if (loaded.value().document.kind != spec::SpecKind::Environment) {
      return ErrorLines{fmt::format("{}: is a {}, not an Environment", shown_path,
                                    spec::spec_kind_name(loaded.value().document.kind))};
    }
    const std::string& name = loaded.value().document.metadata.name;
    // A test that lists no environments is not restricted to any.
    if (!test.environments.empty() && !spec::test_allows_environment(test, name)) {
      std::string list;
      for (const auto& entry : test.environments) list += (list.empty() ? "" : ", ") + entry;
      errors.push_back(fmt::format("{}: the test does not run with environment {} (its environments: {})",
                                   shown_path, name, list));
    }
    // `name` refers into `loaded`, so this move has to follow its last use.
    environment = std::move(loaded).value();
  }

  spec::ParamValueMap recorded;
  for (const auto& [name, value] : params) {
    auto converted = spec::set_param_from_text(test, name, value);
    if (converted) {
      // A parameter given twice keeps the last value that converts: `n=1` followed by `n=2`
      // records 2.
      recorded[name] = std::move(converted).value();
      continue;
    }
    const spec::ParamLookupError& failure = converted.error();
    switch (failure.kind) {
      case spec::ParamLookupError::Kind::NotSettable:
        errors.push_back(
            fmt::format("--param {}: {} is a secret; its value comes from --secrets or TAVOLIN_SECRET_<NAME>",
                        name, name));
        break;
      case spec::ParamLookupError::Kind::Unknown:
        errors.push_back(fmt::format("--param {}: the test has no parameter {}", name, name));
        break;
      case spec::ParamLookupError::Kind::Message: {
        std::string_view message = failure.message;
        const std::string prefix = fmt::format("parameter {}: ", name);
        // Cuts a prefix that would name the parameter twice: "parameter n: not a number" is shown
        // as "--param n: not a number".
        if (message.starts_with(prefix)) message.remove_prefix(prefix.size());
        errors.push_back(fmt::format("--param {}: {}", name, message));
        break;
      }
    }
  }
  if (!errors.empty()) return errors;

  // Null without an environment. The kind was checked above, so `std::get` finds the matching
  // body, and the pointer is good only while `environment` lives.
  const spec::Environment* body =
      environment ? &std::get<spec::Environment>(environment->document.body) : nullptr;
  // The command's values take the place of a suite's values; a local run has no request values.
  auto resolved =
      spec::resolve_test_params(test, body, spec::ParamSources{.request = {}, .params = recorded});
  if (!resolved) {
    for (const spec::Finding& finding : resolved.error()) {
      std::string line = finding.message;
      // The opening of the message picks the hint. A missing parameter can come from either
      // option, while any other missing value is pointed to `--env` alone.
      if (finding.code == "param.missing") {
        line += finding.message.starts_with("parameter ") ? ": give it with --param or --env"
                                                          : ": give it with --env";
      }
      errors.push_back(std::move(line));
    }
    return errors;
  }
  EnvironmentResolution resolution;
  if (environment) resolution.name = environment->document.metadata.name;
  resolution.resolved = std::move(resolved).value();
  return resolution;
}

// Changes only ASCII letters, independent of the locale, and keeps every other character:
// "db_password" gives TAVOLIN_SECRET_DB_PASSWORD.
std::string secret_variable(std::string_view secret) {
  std::string name = "TAVOLIN_SECRET_";
  for (const char c : secret) name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return name;
}

// `sources` maps the test's names to Secret names, and the result is keyed by the Secret name, so
// two test names for one Secret share an entry. The secrets file wins over the environment
// variable, and names in the file that the test does not ask for are left out of the result.
Result<std::map<std::string, std::string>, ErrorLines> read_secrets(
    const std::map<std::string, std::string>& sources, const std::optional<fs::path>& secrets_file,
    const config::EnvironmentLookup& environment) {
  std::map<std::string, std::string> table;
  if (secrets_file) {
    const std::string shown_path = path_text(*secrets_file);
    auto text = read_text(*secrets_file, kMaxSecretsBytes);
    if (!text) return ErrorLines{fmt::format("{}: {}", shown_path, text.error().text())};
    auto document = toml_reader::read(text.value(), toml_reader::Options{});
    if (!document) return ErrorLines{fmt::format("{}: {}", shown_path, document.error().message)};
    for (const auto& [name, value] : document.value().value.items()) {
      // One value of another type refuses the whole file, even under a name the test does not use.
      // The message gives the name but not the value.
      if (!value.is_string()) {
        return ErrorLines{fmt::format("{}: the value of {} is not a string", shown_path, text::quoted(name))};
      }
      table[name] = value.get<std::string>();
    }
  }
  std::map<std::string, std::string> values;
  ErrorLines errors;
  for (const auto& [test_name, secret] : sources) {
    if (values.contains(secret)) continue;
    if (auto found = table.find(secret); found != table.end()) {
      values[secret] = found->second;
      continue;
    }
    const std::string variable = secret_variable(secret);
    auto value = environment(variable);
    // A variable whose value is not valid UTF-8 is treated like one that is not set.
    if (value && text::is_valid_utf8(*value)) {
      values[secret] = std::move(*value);
      continue;
    }
    errors.push_back(fmt::format("secret {}: not in --secrets and {} is not set", secret, variable));
  }
  if (!errors.empty()) return errors;
  return values;
}

}  // namespace

// The run may take 10 minutes, and its cleanup one more. A single download may reach 32 MiB and
// all together 128 MiB, so four of full size use up the total long before the count of 50 does.
wire::CaseBounds local_run_bounds() {
  return wire::CaseBounds{.timeout_ms = 600'000,
                          .max_actions = 4096,
                          .max_wait_ms = 60'000,
                          .max_output = 262'144,
                          .max_evidence = 16'777'216,
                          .cleanup_timeout_ms = 60'000,
                          .cleanup_actions = 512,
                          .max_pages = 8,
                          .max_downloads = 50,
                          .max_download_bytes = 33'554'432,
                          .max_download_total = 134'217'728};
}

// The walk starts at `directory`, while document paths and the link check are measured from
// `root`, so a subfolder can be loaded under the same paths as a full load gives. A root that does
// not resolve adds neither documents nor errors.
void load_test_modules(const fs::path& root, const fs::path& directory,
                       std::vector<spec::LoadedSpec>& documents, ErrorLines& errors) {
  std::error_code error;
  fs::path canonical_root = fs::canonical(root, error);
  if (error) return;
  ModuleWalk walk{.root = root,
                  .canonical_root = std::move(canonical_root),
                  .documents = documents,
                  .errors = errors,
                  .walked = {}};
  walk.walk(directory, 0);
}

// Errors about the test file itself carry no path, unlike those about modules, the environment
// file and the secrets file.
Result<LocalTest, ErrorLines> load_local_test(const LocalTestInputs& inputs,
                                              const config::EnvironmentLookup& environment) {
  auto text = read_text(inputs.test_file, kMaxReadBytes);
  if (!text) return ErrorLines{text.error().text()};
  auto load = spec::load_spec_file("tests/" + file_name_or(inputs.test_file, "test.toml"), text.value());
  if (!load) {
    ErrorLines lines;
    append_findings(lines, "", load.error());
    return lines;
  }
  // `loaded` and `test` refer into `load` and are read until the end of the function, so `load`
  // must not be moved from.
  const spec::LoadedSpec& loaded = load.value();
  if (loaded.document.kind != spec::SpecKind::Test) {
    return ErrorLines{fmt::format("is a {}, not a Test", spec::spec_kind_name(loaded.document.kind))};
  }
  const spec::Test& test = std::get<spec::Test>(loaded.document.body);

  LocalTest local;
  std::string script = test.script;
  std::string script_hash = sha256_hex(test.script);
  if (!spec::js_module::test_needs_modules(test)) {
    if (auto lines = script_lines(
            runner::check::check_script_for_test(test.script, runner::check::script_facts(test)));
        !lines.empty()) {
      return lines;
    }
  } else {
    std::vector<spec::LoadedSpec> documents;
    // A copy, because `loaded` is still needed after this list is gone. With the test in the list,
    // `find` can return it as well as the modules.
    documents.push_back(loaded);
    // Having no modules folder is no error at this point; the checks below then work with the test
    // document alone.
    if (auto directory = find_modules_directory(inputs.test_file)) {
      ErrorLines errors;
      load_test_modules(*directory, *directory, documents, errors);
      if (!errors.empty()) return errors;
    }
    // A later document under the same path replaces an earlier one.
    const auto find = [&](spec::SpecKind kind, std::string_view name) -> const spec::LoadedSpec* {
      // The returned pointer and the paths in `seen_paths` refer into `documents`, so the list
      // must not change while the check and the bundler use `find`.
      const spec::LoadedSpec* found = nullptr;
      std::set<std::string_view> seen_paths;
      for (auto it = documents.rbegin(); it != documents.rend(); ++it) {
        // The path counts as seen even when the document does not match. If the later document
        // under a path has a new name, the earlier one stays hidden and its old name is not found.
        if (!seen_paths.insert(it->path).second) continue;
        // When two paths hold the same kind and name, the one later in the list wins, as `found`
        // is set only once.
        if (it->document.kind == kind && it->document.metadata.name == name && found == nullptr) found = &*it;
      }
      return found;
    };
    if (auto lines = script_lines(runner::check::check_test_script(find, test)); !lines.empty()) return lines;
    auto bundle = spec::js_module::bundle_test_script(find, test);
    if (!bundle) {
      ErrorLines lines;
      for (const auto& error : bundle.error()) {
        lines.push_back(fmt::format("spec.script {}", spec::js_module::fmt_module_error(error)));
      }
      return lines;
    }
    // The hash must belong to the script that is stored. An unchanged script keeps the hash
    // computed above; a changed one is hashed here, before the next line moves its text away.
    if (bundle.value().script != script) script_hash = sha256_hex(bundle.value().script);
    script = std::move(bundle.value().script);
    local.segments = std::move(bundle.value().segments);
  }

  TAV_TRY(auto resolution, resolve_local_environment(test, inputs.environment_file, inputs.params));

  // A test that uses no secrets never opens the secrets file, so a wrong path to it does not stop
  // the load.
  if (!resolution.resolved.secrets.empty()) {
    TAV_TRY(local.secret_values, read_secrets(resolution.resolved.secrets, inputs.secrets_file, environment));
  }

  auto target = spec::build_test_target(test, resolution.resolved.params);
  if (!target) return ErrorLines{target.error().text()};
  // The parsed value is dropped, as the compiled test keeps the text. Parsing here only makes a
  // bad time-out fail at load.
  if (auto timeout = core::parse_duration(test.timeout); !timeout) return ErrorLines{timeout.error().text()};

  spec::TavolinAgentTest& compiled = local.test;
  compiled.name = loaded.document.metadata.name;
  compiled.timeout = test.timeout;
  // Exactly one of `browser` and `desktop` is filled. A further kind of target would need its own
  // branch, because `std::get` throws on anything but a Desktop.
  if (const auto* browser = std::get_if<spec::Browser>(&target.value())) {
    compiled.browser = json::to_value(*browser);
  } else {
    compiled.desktop = json::to_value(std::get<spec::Desktop>(target.value()));
  }
  // Only the names go into the compiled test; the values stay apart in `local.secret_values`.
  compiled.secrets = resolution.resolved.secrets;
  compiled.script = std::move(script);
  compiled.script_hash = std::move(script_hash);
  compiled.params = resolution.resolved.params;
  compiled.environment = resolution.name;
  spec::compile_files_and_evidence(test, compiled);
  local.bounds = local_run_bounds();
  return local;
}

}  // namespace tav::agent::local
