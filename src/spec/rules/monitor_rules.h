// The rules of TestModule, Monitor and Environment documents. (A Secret has no rules beyond the
// common checks, whose name rule makes its name an identifier.)
//
//   TestModule   "test_module.script_size": the script is at most 256 KiB
//   Monitor      the environment and params checks ("monitor.environment", "monitor.params"); the
//                interval and timeout are durations, the timeout at most 60s ("monitor.timeout");
//                "monitor.test": a test is named
//   Environment  each value, in key order at "spec.values.<name>": the name is one or more of
//                A-Z a-z 0-9 $ _ ("environment.value_name"); the value is a string, number,
//                boolean, list of them or { secretRef = "<Secret>" } ("environment.value")
#pragma once

#include "spec/objects/environment.h"
#include "spec/objects/test.h"
#include "spec/rules/validator.h"

namespace tav::spec {

void check_test_module(Validation& check, const TestModule& module);
void check_monitor(Validation& check, const Monitor& monitor);
void check_environment(Validation& check, const Environment& environment);

}  // namespace tav::spec
