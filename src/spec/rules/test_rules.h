// The rules of Test documents, in this order (every broken rule one finding, field in brackets):
//
//   1. "spec.invalid_duration" / "test.timeout" [spec.timeout]: the timeout is at most 10m
//   2. "test.script_size" [spec.script]: the script is at most 256 KiB
//   3. "test.imports" [spec.imports]: each import is a TestModule name
//   4. exactly one of browser and desktop ("test.target" [spec]); its section's own rules
//      (test_sections.h)
//   5. "test.secret_name" [spec.secrets.<name>]: secret names and the Secrets they refer to
//   6. parameters [spec.params.<name>]: names ("test.param_name"), types ("test.param_type"),
//      defaults ("test.param_default"), allowed values ("test.param_values")
//   7. "test.files" [spec.files, spec.files.<name>]: browser tests only, at most 32 files and
//      768 KiB decoded in all, good file names, contents that decode
//   8. "test.environments" [spec.environments]: names or patterns of environments
//
// Settings of the browser and desktop sections may name a parameter of the test instead of a
// literal text (`ParamRef`); `check_param_ref` and `check_text_setting` are the checks every such
// setting goes through.
#pragma once

#include <string>
#include <string_view>

#include "spec/objects/test.h"
#include "spec/rules/validator.h"

namespace tav::spec {

// The largest script of a Test or a TestModule, in bytes (256 KiB).
inline constexpr std::size_t kMaxScriptBytes = 262144;

void check_test(Validation& check, const Test& test);

// A reference to `param` at `field` must name a "string" parameter of `test`: otherwise
// "test.param_ref", "<param> is not a string parameter" or "<param> is not a parameter of the test".
void check_param_ref(Validation& check, const Test& test, std::string_view param, const std::string& field);

// A browser setting that may be a reference, at "spec.browser.<name>" (such as "locale" or
// "cookies.2.value"). A literal that `accepts` refuses gives "test.browser", "<name>: <value quoted>
// <expectation>"; a reference goes through `check_param_ref` and then, with a format lacking "{}",
// gives "test.browser", "<name>'s format places the value at {}".
void check_text_setting(Validation& check, const Test& test, std::string_view name, const ParamRef& value,
                        bool (*accepts)(std::string_view), std::string_view expectation);

}  // namespace tav::spec
