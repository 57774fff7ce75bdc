// Loading one specification document (parse, typed read, rules, canonical text) against a bare
// toml++ parse of the same text, for a Test, a Suite, a small fleet document (Placement) and a
// Layer, and each stage of a load on its own. Prints each pair's CPU times and the ratio
// load / parse after the Google Benchmark table.
//
//   build-rel/bench/spec_load_bench --benchmark_repetitions=5 --benchmark_filter='Toml|Load'
//
// With repetitions the ratios are of the fastest repetition of each.
#include <benchmark/benchmark.h>

#include <toml++/toml.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "spec/canonical/canonical_text.h"
#include "spec/file/loader.h"
#include "spec/objects/document_value.h"
#include "spec/parse/spec_text.h"
#include "spec/validate/validate.h"

namespace {

// The name serves twice: main appends it to each benchmark's name and print_ratios rebuilds the
// same names to look the times up, so it must be unique among the documents. The text is a view
// and owns nothing; it points at the string literals below.
struct Document {
  const char* name;
  const char* path;
  std::string_view text;
};

// This raw literal ends at the first closing parenthesis followed directly by a double quote, so
// the script inside must not contain that pair. TOML drops the newline right after the opening
// triple quotes, so the script value starts at its first await.
constexpr std::string_view kTest = R"(apiVersion = "v1"
kind = "Test"

[metadata]
name = "login-flow"
owner = "qa-web"
description = "signs in and opens the basket"
labels = { area = "shop", tier = "gold" }

[spec]
timeout = "10m"
environments = ["staging", "prod"]
evidence = "always"
imports = ["login-helpers"]
script = """
await app.open()
await page.fill('#user', params.user)
await page.click('text=Sign in')
"""

[spec.params]
user = { type = "string", default = "alice" }
lang = { type = "string", default = "en" }

[spec.browser]
startUrl = "https://shop.test/login"
allowHosts = ["*.shop.test", "cdn.example.org"]
viewport = { width = 1280, height = 720, deviceScaleFactor = 2 }
locale = { param = "lang", format = "{}-GB" }
timezone = "Europe/Berlin"
colorScheme = "dark"
)";

// Keys written after a [[...]] header belong to that entry, so plain keys of the spec must stay
// above the first case. "$size" needs its quotes because a bare TOML key allows only letters,
// digits, underscores and hyphens.
constexpr std::string_view kSuite = R"(apiVersion = "v1"
kind = "Suite"
metadata = { name = "nightly", owner = "qa-web" }

[spec]
tests = ["login-*", "basket"]
setup = "seed-data"
teardown = "cleanup"
environment = "prod"
params = { region = "eu", sizes = [1, 2.5, "x", true] }
retries = 2
maxParallel = 4
schedule = "*/15 9-17 * * MON-FRI"
timezone = "Europe/Berlin"
matrix = { browser = ["chromium", "edge"], "$size" = [1, 2] }
matrixExclude = [{ browser = "edge", "$size" = 2 }]

[[spec.cases]]
name = "alice"
params = { user = "alice" }

[[spec.cases]]
name = "bob"
params = { user = "bob" }

[[spec.notify]]
kind = "github"
url = "https://github.example.org"
repo = "owner/repo"
secretRef = "GH_TOKEN"
context = "nightly / chromium"
)";

constexpr std::string_view kPlacement = R"(apiVersion = "v1"
kind = "Placement"
metadata = { name = "collectors", owner = "platform" }

[spec]
among = {}
count = 2
spread = "rack.zone/b"
label = { "collector" = "yes" }
grace = "10m"
)";

// The quoted part of a header such as "inputs.system-metrics" is one key with a dot in it, not two
// nested tables. The single-quoted merge key is a literal string, so its inner double quotes are
// part of the key.
constexpr std::string_view kLayer = R"(apiVersion = "v1"
kind = "Layer"
metadata = { name = "web", owner = "platform", description = "web hosts" }

[spec]
precedence = -5
agentKind = "elastic-agent"
upgradeTo = "9.5.6"
routes = ["metrics"]
selector = { matchLabels = { role = "web" } }
tags = { team = "web" }
tagsFromLabels = { site = "example.com/site" }
useDefaults = {}

[spec.uses.cpu]
template = "cpu"
with = { threshold = 90 }

[spec.instances."inputs.system-metrics"]
options = { period = "10s", metricsets = ["cpu", "memory"] }
merge = { "streams" = "append", '"a.b".c' = "append" }
notes = "system metrics"

[spec.instances."inputs.gone"]
ensure = "absent"
)";

// The registered benchmarks keep pointers to these elements until they run, which works because
// the array lives as long as the program.
const Document kDocuments[] = {
    {"test", "tests/login/test.toml", kTest},
    {"suite", "suites/nightly.toml", kSuite},
    {"placement", "placements/collectors.toml", kPlacement},
    {"layer", "layers/web.toml", kLayer},
};

void bench_toml_parse(benchmark::State& state, const Document* document) {
  for (auto _ : state) {
    // The documents are valid TOML (each loads, see main), so the parse never throws.
    toml::table parsed = toml::parse(document->text);
    // The otherwise unused table must look used, or the compiler could drop work. It is also
    // destroyed inside the loop, so its teardown counts in the time, as the loaded result's does
    // in bench_load_spec_file.
    benchmark::DoNotOptimize(parsed);
  }
}

void bench_load_spec_file(benchmark::State& state, const Document* document) {
  for (auto _ : state) {
    auto loaded = tav::spec::load_spec_file(document->path, document->text);
    benchmark::DoNotOptimize(loaded);
    if (!loaded) state.SkipWithError("the document does not load");
  }
}

// The stages of a load one by one, each on the previous stage's result made once before timing:
// where the time of a load goes.
void bench_stage_parse(benchmark::State& state, const Document* document) {
  for (auto _ : state) {
    auto value = tav::spec::parse_spec_text(document->text);
    benchmark::DoNotOptimize(value);
  }
}

void bench_stage_read(benchmark::State& state, const Document* document) {
  // Parsed once outside the loop, so only the typed read is timed. value() goes unchecked because
  // main exits before running anything if a document does not load.
  const auto value = tav::spec::parse_spec_text(document->text);
  for (auto _ : state) {
    auto read = tav::spec::read_spec_document(value.value());
    benchmark::DoNotOptimize(read);
  }
}

void bench_stage_validate(benchmark::State& state, const Document* document) {
  const auto read = tav::spec::read_spec_document(tav::spec::parse_spec_text(document->text).value());
  for (auto _ : state) {
    auto findings = tav::spec::spec_validate(document->path, read.value());
    benchmark::DoNotOptimize(findings);
  }
}

void bench_stage_canonical(benchmark::State& state, const Document* document) {
  const auto read = tav::spec::read_spec_document(tav::spec::parse_spec_text(document->text).value());
  for (auto _ : state) {
    // The conversion back to a value is inside the loop, so this stage times document_to_value and
    // canonical_text together.
    auto text = tav::spec::canonical_text(tav::spec::document_to_value(read.value()), read.value().kind,
                                          document->text);
    benchmark::DoNotOptimize(text);
  }
}

// Collects each run's time per iteration, so that the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Repetitions add summary rows such as mean and stddev, which are not timings of a run. A
      // run marked by SkipWithError is left out too, so its time never enters a ratio.
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      // The fastest repetition: on a shared machine the others mostly measure the neighbours.
      const auto [entry, added] = times_.emplace(run.benchmark_name(), run.GetAdjustedCPUTime());
      // emplace leaves an existing entry alone, so later repetitions land here: times of 120, 100
      // and 110 ns leave 100.
      if (!added) entry->second = std::min(entry->second, run.GetAdjustedCPUTime());
    }
    // This reporter takes the place of the default one, so without this call the usual table would
    // not be printed.
    ConsoleReporter::ReportRuns(runs);
  }

  void print_ratios() const {
    std::printf("\nload + validate / bare toml++ parse (goal: at most 2.00)\n");
    for (const Document& document : kDocuments) {
      // These prefixes must match the names registered in main. A mismatch raises no error: the
      // document's row just goes missing. Settings such as Repetitions() on a registration extend
      // the name and have the same effect.
      const auto parse = times_.find(std::string("BM_TomlParse/") + document.name);
      const auto load = times_.find(std::string("BM_LoadSpecFile/") + document.name);
      // A --benchmark_filter that leaves out either half of the pair ends up here.
      if (parse == times_.end() || load == times_.end()) continue;
      // Times come in each benchmark's own unit. The registrations set none, so the default
      // nanoseconds fit the label; a Unit() on only one of the pair would distort the ratio. A
      // parse of 20000 and a load of 35000 print 1.75.
      std::printf("  %-10s parse %9.0f ns CPU  load %9.0f ns CPU  ratio %.2f\n", document.name, parse->second,
                  load->second, load->second / parse->second);
    }
  }

 private:
  // Lowest CPU time per iteration by full benchmark name. Stage benchmarks are collected as well,
  // though print_ratios reads only the parse and load entries.
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Bound by reference on purpose: the address registered below must be that of the array element,
  // not of a loop copy that dies with the iteration.
  for (const Document& document : kDocuments) {
    if (!tav::spec::load_spec_file(document.path, document.text)) {
      std::fprintf(stderr, "the %s document does not load\n", document.name);
      return EXIT_FAILURE;
    }
    benchmark::RegisterBenchmark((std::string("BM_TomlParse/") + document.name).c_str(), bench_toml_parse,
                                 &document);
    benchmark::RegisterBenchmark((std::string("BM_LoadSpecFile/") + document.name).c_str(),
                                 bench_load_spec_file, &document);
  }
  // A second loop keeps the parse and load pairs together at the top of the table, with the stages
  // after them.
  for (const Document& document : kDocuments) {
    const std::string suffix = std::string("/") + document.name;
    benchmark::RegisterBenchmark(("BM_StageParse" + suffix).c_str(), bench_stage_parse, &document);
    benchmark::RegisterBenchmark(("BM_StageRead" + suffix).c_str(), bench_stage_read, &document);
    benchmark::RegisterBenchmark(("BM_StageValidate" + suffix).c_str(), bench_stage_validate, &document);
    benchmark::RegisterBenchmark(("BM_StageCanonical" + suffix).c_str(), bench_stage_canonical, &document);
  }
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows from argv, so whatever is left is a mistyped or
  // unknown argument and ends the program before any timing.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return EXIT_FAILURE;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Must follow the run, since times_ is filled only while benchmarks report.
  reporter.print_ratios();
  benchmark::Shutdown();
  return EXIT_SUCCESS;
}
