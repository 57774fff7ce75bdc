// The script check on a 2,000-line test script (goal: under 20 ms for the whole check), with the
// lexer alone beside it to show where the time goes (the rest is the engine's compile pass).
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "runner/check/checker.h"
#include "runner/check/script_lexer.h"

namespace {

using namespace tav::runner;

// 200 steps of ten lines each, in the style of a recorded browser test.
std::string script_of_2000_lines() {
  std::string script;
  for (int step = 0; step < 200; ++step) {
    script += fmt::format(
        "// order {0}: pick, pay and check the receipt\n"
        "app.step(\"order {0}\", () => {{\n"
        "  const row = app.find({{ role: \"row\", name: \"Order {0}\" }});\n"
        "  app.click([\"#buy-{0}\", {{ text: \"Buy {0}\" }}], {{ button: \"left\" }});\n"
        "  app.fill({{ label: \"Quantity\" }}, String({0} % 7 + 1));\n"
        "  const total = app.readText({{ css: \".total\" }});\n"
        "  app.assert(total.includes(\"{0}\"), `total for ${{row}}`);\n"
        "  if (params.user) console.log(\"checked\", {0} / 2, /ord(er)?-{0}/i.test(total));\n"
        "  app.expectImage({{ image: \"logo.png\" }}, [\"logo.png\"]);\n"
        "}});\n",
        step);
  }
  return script;
}

const check::ScriptFacts kFacts{.param_names = {"user"}, .file_names = {"logo.png"}, .desktop = false};

void check_script_2000_lines(benchmark::State& state) {
  const std::string script = script_of_2000_lines();
  std::size_t findings = 0;
  for (auto _ : state) {
    auto diagnostics = check::check_script_text(script, &kFacts, api::EngineKind::Browser);
    findings = diagnostics.size();
    benchmark::DoNotOptimize(diagnostics);
  }
  state.counters["findings"] = static_cast<double>(findings);
  state.counters["bytes"] = static_cast<double>(script.size());
}
BENCHMARK(check_script_2000_lines)->Unit(benchmark::kMillisecond);

void lex_script_2000_lines(benchmark::State& state) {
  const std::string script = script_of_2000_lines();
  for (auto _ : state) {
    auto tokens = check::lex_script(script);
    benchmark::DoNotOptimize(tokens);
  }
}
BENCHMARK(lex_script_2000_lines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
