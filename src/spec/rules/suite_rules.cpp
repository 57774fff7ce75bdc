/*
 * Checks a suite document rule by rule and adds findings for broken ones; a finding does not end
 * the check of the suite. check_suite calls the helpers in a fixed order, which is the order of
 * the findings. The matrix helpers also return whether their part held, because the matrix is
 * expanded just when both it and its exclusions did. Field paths and messages count list entries
 * from 0.
 */
#include "spec/rules/suite_rules.h"

#include <fmt/core.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string>

#include "base/text/quote.h"
#include "core/spec_kind.h"
#include "spec/rules/cron.h"
#include "spec/rules/env_params.h"
#include "spec/rules/matrix.h"
#include "spec/rules/names.h"
#include "spec/rules/test_target.h"
#include "spec/rules/text_checks.h"
#include "spec/rules/value_rules.h"

namespace tav::spec {
namespace {

constexpr std::size_t kMaxTestNameBytes = 253;
constexpr std::size_t kMaxPrintableChars = 128;
constexpr std::string_view kHttpsPrefix = "https://";
// The message in check_notify spells out these four words, so a change here needs one there.
constexpr std::string_view kNotifyOutcomes[] = {"passed", "failed", "error", "cancelled"};

// Text for messages only; is_script_identifier makes the decision, so the two have to agree.
constexpr std::string_view kIdentifierShape = "[A-Za-z_$][A-Za-z0-9_$]*";

// 1 to 253 bytes of a-z, 0-9, "*", "-" and "."; "*" stands for any run of them.
bool is_test_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxTestNameBytes) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' || c == '.';
  });
}

std::string test_name_message(std::string_view name) {
  return fmt::format("{} is not a test name (lowercase letters, digits, . and -, * for any run of them)",
                     text::quoted(name));
}

void check_test_names(Validation& check, const Suite& suite) {
  if (suite.tests.empty() && !suite.test_selector) {
    check.report("suite.tests", "spec.tests", "a suite names at least one test or sets testSelector");
  }
  for (const std::string& name : suite.tests) {
    if (!is_test_name(name)) check.report("suite.test_name", "spec.tests", test_name_message(name));
  }
  // Setup and teardown each name one test, so they go by the object-name rule for tests and not by
  // is_test_name, which admits "*".
  if (suite.setup && !core::is_valid_name(SpecKind::Test, *suite.setup)) {
    check.report("suite.setup", "spec.setup",
                 fmt::format("invalid setup test name {}", text::quoted(*suite.setup)));
  }
  if (suite.teardown && !core::is_valid_name(SpecKind::Test, *suite.teardown)) {
    check.report("suite.teardown", "spec.teardown",
                 fmt::format("invalid teardown test name {}", text::quoted(*suite.teardown)));
  }
  for (const std::string& name : suite.quarantine) {
    if (!is_test_name(name)) check.report("suite.quarantine", "spec.quarantine", test_name_message(name));
  }
}

// Multiplies without wrapping: the division tells beforehand whether the product fits, and the
// zero test guards that division. With left 2^33 and right 2^31 the quotient is 2^33 - 1, so left
// is too large and the maximum is returned. A wrapped product could come out small and pass the
// combination limit.
std::uint64_t saturating_product(std::uint64_t left, std::uint64_t right) {
  if (right != 0 && left > std::numeric_limits<std::uint64_t>::max() / right) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return left * right;
}

// The matrix's own rules; true when it broke none and is small enough to expand.
bool check_matrix(Validation& check, const Suite& suite) {
  bool clean = true;
  std::uint64_t combinations = 1;
  for (const auto& [key, values] : suite.matrix) {
    const std::string field = field_key("spec.matrix", key);
    // A bad key does not end the work on its values, so one key can bring findings for both.
    if (!is_script_identifier(key)) {
      check.report(
          "suite.matrix", field,
          fmt::format("matrix key {} must be an identifier ({})", text::quoted(key), kIdentifierShape));
      clean = false;
    }
    // An empty list leaves before the product: multiplying by 0 would make the count 0 and hide
    // how large the other lists are.
    if (values.empty()) {
      check.report("suite.matrix", field, fmt::format("matrix.{}: list of values cannot be empty", key));
      clean = false;
      continue;
    }
    for (const json::Value& value : values) {
      if (is_param_value(value)) continue;
      check.report("suite.matrix", field,
                   fmt::format("matrix.{}: values must be strings, numbers, booleans or lists of them", key));
      clean = false;
    }
    // Values that broke a rule still count. Lists of 4, 3 and 3 give 36 and are over the limit of
    // 32; 4, 4 and 2 give 32 and fit.
    combinations = saturating_product(combinations, values.size());
  }
  if (combinations > kMaxMatrixCombinations) {
    check.report("suite.matrix", "spec.matrix",
                 fmt::format("matrix produces {} combinations; at most {} are allowed", combinations,
                             kMaxMatrixCombinations));
    clean = false;
  }
  return clean;
}

// The rules of each exclusion entry; true when they all hold.
bool check_matrix_exclusions(Validation& check, const Suite& suite) {
  bool clean = true;
  for (std::size_t index = 0; index < suite.matrix_exclude.size(); ++index) {
    const auto& entry = suite.matrix_exclude[index];
    const std::string field = field_index("spec.matrixExclude", index);
    if (entry.empty()) {
      check.report("suite.matrix_exclude", field, "matrixExclude entry cannot be empty");
      clean = false;
      continue;
    }
    for (const auto& [key, value] : entry) {
      // A key gets at most one finding, for its shape or for missing from the matrix; its value is
      // judged separately and can add another.
      if (!is_script_identifier(key)) {
        check.report("suite.matrix_exclude", field,
                     fmt::format("matrixExclude.{}: key {} must be an identifier ({})", index,
                                 text::quoted(key), kIdentifierShape));
        clean = false;
      } else if (!suite.matrix.contains(key)) {
        check.report("suite.matrix_exclude", field,
                     fmt::format("matrixExclude.{}: key {} is not in matrix", index, text::quoted(key)));
        clean = false;
      }
      if (!is_param_value(value)) {
        check.report(
            "suite.matrix_exclude", field,
            fmt::format("matrixExclude.{}.{}: values must be strings, numbers, booleans or lists of them",
                        index, key));
        clean = false;
      }
    }
  }
  return clean;
}

// Runs the matrix rules first, and the exclusion rules even when those failed, so that both sets
// of findings come out. Expansion is last because it needs well-formed input and a bounded count.
void check_matrix_and_exclusions(Validation& check, const Suite& suite) {
  if (suite.matrix.empty()) {
    if (!suite.matrix_exclude.empty()) {
      check.report("suite.matrix_exclude", "spec.matrixExclude", "matrixExclude requires matrix");
    }
    return;
  }
  const bool matrix_clean = check_matrix(check, suite);
  if (suite.matrix_exclude.empty()) return;
  const bool exclusions_clean = check_matrix_exclusions(check, suite);
  // Past this line there are at most 32 combinations, each matrix key has values, and every
  // exclusion key exists in the matrix.
  if (!matrix_clean || !exclusions_clean) return;
  if (expand_matrix(suite.matrix, suite.matrix_exclude).empty()) {
    check.report("suite.matrix_exclude", "spec.matrixExclude",
                 "matrixExclude excludes every combination of matrix");
  }
}

void check_cases(Validation& check, const Suite& suite) {
  // Too many cases is one finding; the rows are still all checked, so a longer list can bring many
  // more.
  if (suite.cases.size() > kMaxSuiteCases) {
    check.report(
        "suite.cases", "spec.cases",
        fmt::format("suite has {} cases; at most {} are allowed", suite.cases.size(), kMaxSuiteCases));
  }
  // Holds views of the names in suite.cases, so the rows must not change while the loop runs.
  std::set<std::string_view> names;
  for (std::size_t index = 0; index < suite.cases.size(); ++index) {
    const SuiteCaseRow& row = suite.cases[index];
    const std::string field = field_index("spec.cases", index);
    // Only printable names enter the set, so a bad name is never also reported as a repeat. Three
    // rows of one name give two findings, at the second and third.
    if (!is_printable_text(row.name, kMaxPrintableChars)) {
      check.report("suite.cases", field + ".name",
                   fmt::format("cases.{}.name must be 1 to 128 printable characters", index));
    } else if (!names.insert(row.name).second) {
      check.report("suite.cases", field + ".name",
                   fmt::format("case name {} appears twice", text::quoted(row.name)));
    }
    for (const auto& [key, value] : row.params) {
      const std::string param_field = field_key(field + ".params", key);
      if (!is_script_identifier(key)) {
        check.report(
            "suite.cases", param_field,
            fmt::format("cases.{}.params.{}: key must be an identifier ({})", index, key, kIdentifierShape));
      }
      if (!is_param_value(value)) {
        check.report(
            "suite.cases", param_field,
            fmt::format("cases.{}.params.{}: values must be strings, numbers, booleans or lists of them",
                        index, key));
      }
    }
  }
}

void check_schedule(Validation& check, const Suite& suite) {
  if (suite.schedule) {
    if (auto parsed = cron_parse(*suite.schedule); !parsed) {
      check.report(
          "suite.schedule", "spec.schedule",
          fmt::format("invalid schedule {}: {}", text::quoted(*suite.schedule), parsed.error().text()));
    }
  }
  // Needs a schedule to be present, not valid: with an unreadable schedule the timezone is still
  // looked up and can give its own finding.
  if (!suite.timezone) return;
  if (!suite.schedule) {
    check.report("suite.timezone", "spec.timezone", "timezone requires schedule");
  } else if (!is_known_time_zone(*suite.timezone)) {
    check.report("suite.timezone", "spec.timezone",
                 fmt::format("timezone {} is not an IANA time zone such as UTC or Europe/Berlin",
                             text::quoted(*suite.timezone)));
  }
}

// The https finding, else the host finding, else nothing.
void check_notify_url(Validation& check, std::size_t index, const std::string& url) {
  const std::string field = fmt::format("spec.notify.{}.url", index);
  // The size test catches the bare prefix. A URL that fails here gets this finding alone, as the
  // return below skips the host test.
  if (!url.starts_with(kHttpsPrefix) || url.size() == kHttpsPrefix.size() || has_control_char(url)) {
    check.report("suite.notify_url", field,
                 fmt::format("notify.{}.url {} must be an https:// URL", index, text::quoted(url)));
    return;
  }
  // The loop drops the prefix as often as it repeats, so a URL made of nothing but prefixes is
  // left with an empty host.
  std::string_view rest(url);
  while (rest.starts_with(kHttpsPrefix)) rest.remove_prefix(kHttpsPrefix.size());
  // With no "/", "?" or "#" the search gives npos and substr takes the whole rest. A port or user
  // part stays in the host text.
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty() || has_white_space(host)) {
    check.report("suite.notify_url", field,
                 fmt::format("notify.{}.url {} has no host", index, text::quoted(url)));
  }
}

// Wants exactly one slash with text on both sides: "owner/repo" passes, while "/repo", "owner/"
// and "a/b/c" fail. The npos test comes first, as the later ones compute with the position.
bool is_github_repo(std::string_view repo) {
  const std::size_t slash = repo.find('/');
  return slash != std::string_view::npos && slash > 0 && slash + 1 < repo.size() &&
         repo.find('/', slash + 1) == std::string_view::npos && !has_white_space(repo) &&
         !has_control_char(repo);
}

void check_notify_repo(Validation& check, std::size_t index, const SuiteNotify& notify) {
  const std::string field = fmt::format("spec.notify.{}.repo", index);
  // A webhook's repo is not looked at, even when given. Github tells a missing repo from a
  // malformed one; gitlab has one message for both, and it puts no rule on slashes.
  switch (notify.kind) {
    case SuiteNotifyKind::Webhook:
      return;
    case SuiteNotifyKind::Github:
      if (!notify.repo) {
        check.report("suite.notify_repo", field,
                     fmt::format("notify.{}: github requires repo (\"owner/repo\")", index));
      } else if (!is_github_repo(*notify.repo)) {
        check.report("suite.notify_repo", field,
                     fmt::format("notify.{}.repo {} must be \"owner/repo\" for github", index,
                                 text::quoted(*notify.repo)));
      }
      return;
    case SuiteNotifyKind::Gitlab:
      if (!notify.repo || notify.repo->empty() || has_white_space(*notify.repo) ||
          has_control_char(*notify.repo)) {
        check.report("suite.notify_repo", field,
                     fmt::format("notify.{}: gitlab requires repo (project id or path)", index));
      }
      return;
  }
}

void check_notify(Validation& check, std::size_t index, const SuiteNotify& notify) {
  check_notify_url(check, index, notify.url);
  for (const std::string& outcome : notify.on) {
    // The comparison is exact, so "Passed" is reported. Each unknown word gives its own finding,
    // and an empty list gives none.
    if (std::find(std::begin(kNotifyOutcomes), std::end(kNotifyOutcomes), outcome) !=
        std::end(kNotifyOutcomes)) {
      continue;
    }
    check.report("suite.notify_on", fmt::format("spec.notify.{}.on", index),
                 fmt::format("notify.{}.on: {} is not \"passed\", \"failed\", \"error\" or \"cancelled\"",
                             index, text::quoted(outcome)));
  }
  if (notify.secret_ref && !is_secret_name(*notify.secret_ref)) {
    check.report(
        "suite.notify_secret", fmt::format("spec.notify.{}.secretRef", index),
        fmt::format("notify.{}.secretRef {} is not a Secret name", index, text::quoted(*notify.secret_ref)));
  }
  check_notify_repo(check, index, notify);
  if (notify.context && !is_printable_text(*notify.context, kMaxPrintableChars)) {
    check.report("suite.notify_context", fmt::format("spec.notify.{}.context", index),
                 fmt::format("notify.{}.context must be 1 to 128 printable characters", index));
  }
}

}  // namespace

void check_suite(Validation& check, const Suite& suite) {
  check_env_and_params(check, "suite", suite.environment, suite.params);
  if (suite.retries > kMaxSuiteRetries) check.report("suite.retries", "spec.retries", "retries is 0 to 2");
  if (suite.max_parallel == 0u)
    check.report("suite.max_parallel", "spec.maxParallel", "maxParallel is at least 1");
  check_test_names(check, suite);
  check_matrix_and_exclusions(check, suite);
  check_cases(check, suite);
  check_schedule(check, suite);
  // The position is passed along because the findings name an entry by it: the first one's URL is
  // at "spec.notify.0.url".
  for (std::size_t index = 0; index < suite.notify.size(); ++index)
    check_notify(check, index, suite.notify[index]);
}

}  // namespace tav::spec
