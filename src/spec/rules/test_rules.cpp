/*
 * Judges a Test document and records what it breaks as findings on the Validation passed in.
 * check_test runs the checks in a fixed order and goes on after a finding, so one pass can gather
 * findings from several parts of the document. The browser or desktop section is handed to the
 * functions of test_sections.h, and their code calls back into check_param_ref and
 * check_text_setting for settings that may name a parameter. The Test is only read, and no state
 * is kept between calls.
 */
#include "spec/rules/test_rules.h"

#include <fmt/core.h>

#include <algorithm>

#include "base/text/quote.h"
#include "spec/rules/file_content.h"
#include "spec/rules/names.h"
#include "spec/rules/param_value.h"
#include "spec/rules/test_sections.h"
#include "spec/rules/text_checks.h"

namespace tav::spec {
namespace {

constexpr std::uint64_t kMaxTimeoutSeconds = 600;
constexpr std::size_t kMaxParamNameBytes = 63;
constexpr std::size_t kMaxFiles = 32;
constexpr std::size_t kMaxFileBytes = 786432;
constexpr std::size_t kMaxEnvironmentBytes = 253;

bool is_name_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_digit(char c) { return c >= '0' && c <= '9'; }

// The empty test has to come first, because front() on an empty view is undefined. Digits are
// allowed after the first character only: "$a1" passes, "1a" does not. Letters are ASCII, so a
// name with an accented letter is refused.
bool is_param_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxParamNameBytes) return false;
  const auto starts = [](char c) { return is_name_letter(c) || c == '_' || c == '$'; };
  if (!starts(name.front())) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) { return starts(c) || is_name_digit(c); });
}

// Only length and characters are judged, not where a "*" stands: "prod-*" and a lone "*" pass,
// "Prod" fails on its capital.
bool is_environment_pattern(std::string_view entry) {
  if (entry.empty() || entry.size() > kMaxEnvironmentBytes) return false;
  return std::all_of(entry.begin(), entry.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || is_name_digit(c) || c == '.' || c == '-' || c == '*';
  });
}

void check_timeout(Validation& check, const Test& test) {
  const auto timeout = check.duration(test.timeout, "spec.timeout");
  // Without a duration value there is nothing to compare, so the limit is skipped.
  if (timeout && exceeds_seconds(*timeout, kMaxTimeoutSeconds)) {
    check.report("test.timeout", "spec.timeout", "timeout is at most 10m");
  }
}

void check_target(Validation& check, const Test& test) {
  // The two flags are equal when both sections are present or both are missing. In either case
  // neither section is looked into, so its own findings appear only once the choice is clear.
  if (test.browser.has_value() == test.desktop.has_value()) {
    check.report("test.target", "spec", "a test has either browser or desktop");
  } else if (test.browser) {
    check_test_browser(check, test, *test.browser);
  } else {
    check_test_desktop(check, test, *test.desktop);
  }
}

void check_secrets(Validation& check, const Test& test) {
  for (const auto& [name, secret] : test.secrets) {
    const std::string field = field_key("spec.secrets", name);
    if (!is_secret_name(name)) {
      check.report("test.secret_name", field,
                   fmt::format("secret name {} must match [A-Za-z0-9_]+", text::quoted(name)));
    }
    // Judged apart from the entry's name, so one entry can give two findings. Without a secretRef
    // only the name counts.
    if (secret.secret_ref && !is_secret_name(*secret.secret_ref)) {
      check.report("test.secret_name", field,
                   fmt::format("secretRef {} is not a Secret name", text::quoted(*secret.secret_ref)));
    }
  }
}

// The checks below don't exclude each other: a required parameter of type Table with a default
// breaks at least two rules and is reported for each.
void check_param(Validation& check, const Test& test, const std::string& name, const Param& param) {
  const std::string field = field_key("spec.params", name);
  if (!is_param_name(name)) {
    check.report("test.param_name", field,
                 fmt::format("parameter name {} must be an identifier ([A-Za-z_$][A-Za-z0-9_$]*)",
                             text::quoted(name)));
  }
  // Looked for from the parameter side only, so a shared name gives one finding, not two.
  if (test.secrets.contains(name)) {
    check.report("test.param_name", field, fmt::format("{} is both a parameter and a secret", name));
  }
  if (param.type == ParamType::Duration || param.type == ParamType::Table ||
      param.type == ParamType::Secret) {
    check.report(
        "test.param_type", field,
        fmt::format("parameter {}: a test parameter is a string, integer, number, boolean or list, not a {}",
                    name, json::enum_name(param.type)));
  }
  if (param.alert) {
    check.report("test.param_type", field,
                 fmt::format("parameter {}: alert is for template parameters", name));
  }
  if (param.required && param.default_value) {
    check.report("test.param_default", field,
                 fmt::format("parameter {} is required and has a default", name));
  }
  if (param.default_value) {
    // check_param_value hands back the text of a problem, or nothing when the default fits the
    // parameter's type and limits.
    if (auto problem = check_param_value(param, *param.default_value)) {
      check.report("test.param_default", field, fmt::format("default of {}: {}", name, *problem));
    }
  }
  if (!param.values.empty() && param.type != ParamType::String && param.type != ParamType::List) {
    check.report("test.param_values", field,
                 fmt::format("values are for string or list parameters ({})", name));
  }
}

void check_files(Validation& check, const Test& test) {
  if (test.files.empty()) return;
  // Ends the check: once a desktop section rules files out, their names, sizes and contents are
  // not judged.
  if (test.desktop) {
    check.report("test.files", "spec.files", "files are for browser tests (app.upload)");
    return;
  }
  // No return here, so the files beyond the limit still have their names and contents checked.
  if (test.files.size() > kMaxFiles) {
    check.report("test.files", "spec.files",
                 fmt::format("{} files; a test has at most {}", test.files.size(), kMaxFiles));
  }
  std::size_t total = 0;
  for (const auto& [name, content] : test.files) {
    const std::string field = field_key("spec.files", name);
    if (auto problem = check_file_name(name)) check.report("test.files", field, *problem);
    // The decoded size is what counts. Two files of 400000 bytes make 800000 and break the limit
    // of 786432 together, though each alone is below it. A file that fails to decode gets its own
    // finding and adds nothing to the total.
    auto bytes = file_content_bytes(content);
    if (bytes) {
      total += bytes.value().size();
    } else {
      check.report("test.files", field, fmt::format("{}: {}", name, bytes.error().text()));
    }
  }
  if (total > kMaxFileBytes) {
    check.report("test.files", "spec.files",
                 fmt::format("the files are {} bytes; a test's files are at most 768 KiB in all", total));
  }
}

}  // namespace

void check_test(Validation& check, const Test& test) {
  check_timeout(check, test);
  if (test.script.size() > kMaxScriptBytes) {
    check.report("test.script_size", "spec.script", "script is larger than 256 KiB");
  }
  for (const std::string& import : test.imports) {
    if (core::is_valid_name(SpecKind::TestModule, import)) continue;
    check.report("test.imports", "spec.imports",
                 fmt::format("invalid TestModule name {}", text::quoted(import)));
  }
  check_target(check, test);
  check_secrets(check, test);
  for (const auto& [name, param] : test.params) check_param(check, test, name, param);
  check_files(check, test);
  for (const std::string& entry : test.environments) {
    if (is_environment_pattern(entry)) continue;
    check.report(
        "test.environments", "spec.environments",
        fmt::format(
            "{} is not an environment name (lowercase letters, digits, . and -, * for any run of them)",
            text::quoted(entry)));
  }
}

void check_param_ref(Validation& check, const Test& test, std::string_view param, const std::string& field) {
  const auto found = test.params.find(std::string(param));
  // The end test must stay ahead of the type test, which reads through the iterator.
  if (found == test.params.end()) {
    check.report("test.param_ref", field, fmt::format("{} is not a parameter of the test", param));
  } else if (found->second.type != ParamType::String) {
    check.report("test.param_ref", field, fmt::format("{} is not a string parameter", param));
  }
}

// A literal and a reference are judged differently: `accepts` sees literal text only, since a
// parameter's value is not part of this check. Being a plain function pointer, `accepts` can be a
// free function but not a lambda with captures.
void check_text_setting(Validation& check, const Test& test, std::string_view name, const ParamRef& value,
                        bool (*accepts)(std::string_view), std::string_view expectation) {
  const std::string field = field_key("spec.browser", name);
  if (value.is_literal()) {
    if (!accepts(value.text())) {
      check.report("test.browser", field,
                   fmt::format("{}: {} {}", name, text::quoted(value.text()), expectation));
    }
    return;
  }
  const ParamReference& reference = value.reference();
  check_param_ref(check, test, reference.param, field);
  // A missing format is fine. A reference can earn two findings, one for its parameter and one for
  // its format.
  if (reference.format && reference.format->find("{}") == std::string::npos) {
    // fmt reads doubled braces as literal ones, so the message shows {}.
    check.report("test.browser", field, fmt::format("{}'s format places the value at {{}}", name));
  }
}

}  // namespace tav::spec
