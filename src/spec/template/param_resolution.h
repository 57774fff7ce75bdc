// The values of a test's parameters and secrets for one run, and its browser or desktop section
// with every parameter reference replaced by its text.
//
// A parameter takes the first value found in: the request (unless the test's browser or desktop
// section refers to it: only its environment or suite sets such a parameter), the params values (a
// suite's, or the local test command's), the environment, the parameter's default. Every value is
// checked against the declaration, the default too. A secret takes its Secret's name from the
// environment ({ secretRef = "<Secret>" }), else from the test's own declaration.
//
// Every problem is one finding (a code and a message, no field), all problems of a call together:
//   "param.not_settable"  the request sets a secret, or a parameter of the test's target
//   "param.missing"       a required parameter or secret without a value, or a reference whose
//                         parameter has no value (only when nothing else is reported about values)
//   "param.type"          a value that does not fit its declaration
//   "param.start_url"     a resolved start URL that does not begin with "http://" or "https://"
//   "test.browser"        what the check of the resolved browser section finds
//   "param.desktop"       a resolved app that is blank, longer than 200 bytes or holds NUL, CR or
//                         LF; arguments that hold NUL
// All of it is pure: the inputs are only read.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/value.h"
#include "spec/objects/browser_section.h"
#include "spec/objects/compiled_test.h"
#include "spec/objects/environment.h"
#include "spec/objects/test.h"
#include "spec/rules/finding.h"

namespace tav::spec {

using ParamValueMap = std::map<std::string, json::Value>;

struct ResolvedParams {
  ParamValueMap params;                        // the parameters that received a fitting value
  std::map<std::string, std::string> secrets;  // secret name -> the Secret that supplies it
  std::optional<Browser> browser;
  std::optional<Desktop> desktop;
  friend bool operator==(const ResolvedParams&, const ResolvedParams&) = default;
};

// The places that set values besides the environment and the defaults.
struct ParamSources {
  ParamValueMap request;  // the run request's values (empty for a local run's own parameters)
  ParamValueMap params;   // a suite's values, or the local test command's --param values
};

// Resolves the parameters, secrets and target section of `test` for a run with `environment`
// (nullptr: none). Fails with every finding, in the order made.
Result<ResolvedParams, std::vector<Finding>> resolve_test_params(const Test& test,
                                                                 const Environment* environment,
                                                                 const ParamSources& sources);

// Why a parameter cannot be set from a text.
struct ParamLookupError {
  enum class Kind {
    Unknown,      // no test declares a parameter of that name
    NotSettable,  // a secret of a test, or a parameter that a test's target refers to
    Message,      // any other failure, in `message`
  };
  Kind kind = Kind::Unknown;
  std::string message;
  friend bool operator==(const ParamLookupError&, const ParamLookupError&) = default;
};

// The declaration of `name` that a text may set for all of `tests`: the first test's, when every
// test that declares it gives it the same type ("the tests declare parameter <name> as <type> and
// as <type>" otherwise).
Result<Param, ParamLookupError> find_settable_param(std::span<const Test> tests, std::string_view name);

// The typed value of `text` for parameter `name` of `tests`, checked against its declaration; a
// failing conversion or check is "parameter <name>: <message>".
Result<json::Value, ParamLookupError> resolve_param_text(std::span<const Test> tests, std::string_view name,
                                                         std::string_view text);

// The typed value of `text` for parameter `name` of one test, as the local test command sets it:
// `NotSettable` for a secret of the test, `Unknown` for a name the test does not declare,
// otherwise as `resolve_param_text`. A parameter that the test's target refers to is not refused
// here; the resolution reports it when the value is given as a request value.
Result<json::Value, ParamLookupError> set_param_from_text(const Test& test, std::string_view name,
                                                          std::string_view text);

}  // namespace tav::spec
