#include "spec/template/param_resolution.h"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/core.h>

#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "spec/rules/param_value.h"
#include "spec/rules/test_target.h"
#include "spec/template/param_text.h"

namespace tav::spec {
namespace {

constexpr std::size_t kMaxDesktopAppBytes = 200;

// One source of values and the name messages give it.
struct Source {
  const ParamValueMap* values;
  std::string_view name;
};

class Resolution {
 public:
  Resolution(const Test& test, const Environment* environment, const ParamSources& sources)
      : test_(test), environment_(environment), sources_(sources), uses_(collect_test_param_uses(test)) {}

  Result<ResolvedParams, std::vector<Finding>> run() && {
    check_request();
    resolve_params();
    resolve_secrets();
    resolve_browser_section();
    resolve_desktop_section();
    if (!findings_.empty()) return std::move(findings_);
    return std::move(result_);
  }

 private:
  void report(std::string_view code, std::string message) {
    findings_.push_back(Finding{.code = std::string(code), .message = std::move(message)});
  }

  bool has_value_findings() const {
    return std::any_of(findings_.begin(), findings_.end(), [](const Finding& finding) {
      return finding.code == "param.type" || finding.code == "param.missing";
    });
  }

  void check_request() {
    for (const auto& [name, value] : sources_.request) {
      if (test_.secrets.contains(name)) {
        report("param.not_settable",
               fmt::format("{} is a secret of the test; only its environment sets it", name));
      } else if (uses_.contains(name)) {
        report("param.not_settable",
               fmt::format("parameter {} is part of the test's target; only its environment or suite sets it",
                           name));
      }
    }
  }

  // The first value of `name` by precedence, with the name of its source.
  std::optional<std::pair<const json::Value*, std::string_view>> find_value(const std::string& name,
                                                                            const Param& param) const {
    const ParamValueMap* environment_values = environment_ != nullptr ? &environment_->values : nullptr;
    const Source sources[] = {
        {uses_.contains(name) ? nullptr : &sources_.request, "the request"},
        {&sources_.params, "params"},
        {environment_values, "the environment"},
    };
    for (const Source& source : sources) {
      if (source.values == nullptr) continue;
      const auto found = source.values->find(name);
      if (found != source.values->end()) return std::pair{&found->second, source.name};
    }
    if (param.default_value) return std::pair{&*param.default_value, std::string_view("the default")};
    return std::nullopt;
  }

  void resolve_params() {
    for (const auto& [name, param] : test_.params) {
      const auto found = find_value(name, param);
      if (!found) {
        if (param.required)
          report("param.missing", fmt::format("parameter {} is required and has no value", name));
        continue;
      }
      const auto& [value, source] = *found;
      if (auto message = check_param_value(param, *value)) {
        report("param.type", fmt::format("parameter {} from {}: {}", name, source, *message));
        continue;
      }
      result_.params.emplace(name, *value);
    }
  }

  void resolve_secrets() {
    for (const auto& [name, declaration] : test_.secrets) {
      if (environment_ != nullptr) {
        const auto found = environment_->values.find(name);
        if (found != environment_->values.end()) {
          const json::Value& value = found->second;
          const auto secret_ref =
              value.is_object() && value.size() == 1 ? value.find("secretRef") : value.end();
          if (secret_ref == value.end() || !secret_ref->is_string()) {
            report(
                "param.type",
                fmt::format("secret {} from the environment: expected {{ secretRef = \"<Secret>\" }}", name));
          } else {
            result_.secrets.emplace(name, secret_ref->get<std::string>());
          }
          continue;
        }
      }
      if (declaration.secret_ref) {
        result_.secrets.emplace(name, *declaration.secret_ref);
      } else {
        report("param.missing",
               fmt::format("secret {} is required and its environment names no Secret", name));
      }
    }
  }

  void resolve_browser_section() {
    if (!test_.browser) return;
    auto browser = resolve_browser(*test_.browser, result_.params);
    if (!browser) {
      if (!has_value_findings()) report("param.missing", browser.error().text());
      return;
    }
    const std::string& start_url = browser.value().start_url;
    if (!start_url.starts_with("http://") && !start_url.starts_with("https://")) {
      report("param.start_url", fmt::format("startUrl {} is not an http(s) URL", text::quoted(start_url)));
    }
    for (std::string& problem : check_resolved_browser(browser.value()))
      report("test.browser", std::move(problem));
    result_.browser = std::move(browser).value();
  }

  void resolve_desktop_section() {
    if (!test_.desktop) return;
    auto desktop = resolve_desktop(*test_.desktop, result_.params);
    if (!desktop) {
      if (!has_value_findings()) report("param.missing", desktop.error().text());
      return;
    }
    const std::string& app = desktop.value().app;
    if (text::trim_white_space(app).empty() || app.size() > kMaxDesktopAppBytes ||
        app.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos) {
      report("param.desktop", fmt::format("desktop.app {} is empty or invalid", text::quoted(app)));
    }
    const auto& args = desktop.value().args;
    if (std::any_of(args.begin(), args.end(),
                    [](const std::string& arg) { return arg.find('\0') != std::string::npos; })) {
      report("param.desktop", "desktop.args cannot contain null bytes");
    }
    result_.desktop = std::move(desktop).value();
  }

  const Test& test_;
  const Environment* environment_;
  const ParamSources& sources_;
  const std::set<std::string> uses_;
  ResolvedParams result_;
  std::vector<Finding> findings_;
};

ParamLookupError lookup_error(ParamLookupError::Kind kind, std::string message = {}) {
  return ParamLookupError{kind, std::move(message)};
}

Result<json::Value, ParamLookupError> value_from_text(const Param& param, std::string_view name,
                                                      std::string_view text) {
  auto value = param_value_from_text(param, text);
  if (!value) {
    return lookup_error(ParamLookupError::Kind::Message,
                        fmt::format("parameter {}: {}", name, value.error().text()));
  }
  if (auto message = check_param_value(param, value.value())) {
    return lookup_error(ParamLookupError::Kind::Message, fmt::format("parameter {}: {}", name, *message));
  }
  return std::move(value).value();
}

}  // namespace

Result<ResolvedParams, std::vector<Finding>> resolve_test_params(const Test& test,
                                                                 const Environment* environment,
                                                                 const ParamSources& sources) {
  return Resolution(test, environment, sources).run();
}

Result<Param, ParamLookupError> find_settable_param(std::span<const Test> tests, std::string_view name) {
  const std::string key(name);
  for (const Test& test : tests) {
    if (test.secrets.contains(key)) return lookup_error(ParamLookupError::Kind::NotSettable);
    if (test.params.contains(key) && collect_test_param_uses(test).contains(key)) {
      return lookup_error(ParamLookupError::Kind::NotSettable);
    }
  }
  const Param* first = nullptr;
  for (const Test& test : tests) {
    const auto found = test.params.find(key);
    if (found == test.params.end()) continue;
    if (first == nullptr) {
      first = &found->second;
    } else if (found->second.type != first->type) {
      return lookup_error(ParamLookupError::Kind::Message,
                          fmt::format("the tests declare parameter {} as {} and as {}", name,
                                      json::enum_name(first->type), json::enum_name(found->second.type)));
    }
  }
  if (first == nullptr) return lookup_error(ParamLookupError::Kind::Unknown);
  return *first;
}

Result<json::Value, ParamLookupError> resolve_param_text(std::span<const Test> tests, std::string_view name,
                                                         std::string_view text) {
  TAV_TRY(const Param param, find_settable_param(tests, name));
  return value_from_text(param, name, text);
}

Result<json::Value, ParamLookupError> set_param_from_text(const Test& test, std::string_view name,
                                                          std::string_view text) {
  const std::string key(name);
  if (test.secrets.contains(key)) return lookup_error(ParamLookupError::Kind::NotSettable);
  const auto found = test.params.find(key);
  if (found == test.params.end()) return lookup_error(ParamLookupError::Kind::Unknown);
  return value_from_text(found->second, name, text);
}

}  // namespace tav::spec
