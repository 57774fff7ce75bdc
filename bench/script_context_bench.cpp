// What a run pays before its script starts: a QuickJS runtime with the run's limits and allocator,
// a context with the standard built-ins, and the bridge with the prelude installed (the globals
// app, print, console and params). The goal is at most 2 ms for the whole.
//
// Measured through the host itself, with an empty script, so the figure also holds the teardown
// of the runtime, which every run pays too.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "runner/engine/run_control.h"
#include "runner/engine/script_call.h"
#include "runner/engine/script_host.h"

namespace {

const std::string kParams = R"({"user":{"name":"ada","roles":["admin","qa"]},"retries":3})";

void runtime_context_prelude(benchmark::State& state) {
  auto [sender, receiver] = tav::runner::engine::make_script_call_channel();
  auto control = tav::runner::engine::run_control_new(std::chrono::hours(1));
  const std::string empty_script;
  for (auto _ : state) {
    auto result = tav::runner::engine::script_engine_run(empty_script, kParams, sender, control);
    if (!result) {
      state.SkipWithError(result.error().message.c_str());
      break;
    }
  }
}
BENCHMARK(runtime_context_prelude)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
