// Writing JSON text: our compact and pretty writers beside nlohmann's dump() of the same values.
// Prints, after Google Benchmark's table, each writer's mean CPU time (over the repetitions) as a
// ratio of nlohmann's (goal: at most 1.0). Run with --benchmark_repetitions=5 on a busy machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/json/value.h"

namespace {

using tav::json::Value;

// A run result with fifty steps, some output and two evidence entries.
Value run_result() {
  Value steps = Value::array();
  for (int idx = 0; idx < 50; ++idx) {
    steps.push_back(Value{{"name", "click button#submit-" + std::to_string(idx)},
                          {"duration_ms", 120 + idx * 7},
                          {"result", idx % 7 == 0 ? "failed" : "passed"},
                          {"message", idx % 7 == 0 ? Value("element not found: button#submit") : Value()},
                          {"screenshot", idx % 10 == 0 ? Value("step-" + std::to_string(idx) + ".png") : Value()}});
  }
  Value evidence = Value::array();
  for (const char* part : {"trace.zip", "console.log"}) {
    evidence.push_back(Value{{"part", part}, {"media_type", "application/octet-stream"}, {"size", 183745}});
  }
  return Value{{"run_id", "0190a4b2-7c1e-7d3a-9f00-1234567890ab"},
               {"test", "checkout/happy-path"},
               {"revision", 42},
               {"script_hash", "sha256:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
               {"started_at", "2026-12-14T12:46:12.25Z"},
               {"duration_ms", 18234},
               {"result", "failed"},
               {"message", "step 8 failed: element not found"},
               {"steps", std::move(steps)},
               {"output", "GET /api/cart 200\nGET /api/user 200\nPOST /api/checkout 500\n"},
               {"skipped_since_last", 0},
               {"evidence", std::move(evidence)}};
}

// Ten thousand numbers: integers of every size and fractions.
Value numbers() {
  Value array = Value::array();
  for (int idx = 0; idx < 5000; ++idx) {
    array.push_back(static_cast<std::uint64_t>(idx) * 2654435761u);
    array.push_back(idx * 0.731 - 1000.0);
  }
  return array;
}

// Strings that need escapes, non-ASCII text and plain ASCII.
Value strings() {
  Value array = Value::array();
  for (int idx = 0; idx < 1000; ++idx) {
    array.push_back("line one\nline \"two\"\twith a tab and a \\ backslash");
    array.push_back("Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x98\x80");
    array.push_back("a plain ASCII sentence of moderate length, as most texts are");
  }
  return array;
}

const std::vector<std::pair<const char*, Value>>& values() {
  static const std::vector<std::pair<const char*, Value>> all = {
      {"run_result", run_result()}, {"numbers", numbers()}, {"strings", strings()}};
  return all;
}

enum class Writer { kCompact, kPretty, kDumpCompact, kDumpPretty };

std::string write(Writer writer, const Value& value) {
  switch (writer) {
    case Writer::kCompact:
      return tav::json::write_compact(value);
    case Writer::kPretty:
      return tav::json::write_pretty(value);
    case Writer::kDumpCompact:
      return value.dump();
    case Writer::kDumpPretty:
      return value.dump(2);
  }
  return {};
}

// CPU seconds per write, summed over the repetitions, and their count, by value and writer.
struct Total {
  double seconds = 0;
  int runs = 0;
  double mean() const { return seconds / runs; }
};

std::map<std::pair<std::string, int>, Total>& times() {
  static std::map<std::pair<std::string, int>, Total> by_run;
  return by_run;
}

void bench_write(benchmark::State& state, std::size_t value_index, Writer writer) {
  const auto& [name, value] = values()[value_index];
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = write(writer, value);
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// Keeps the mean CPU time per write of every run (CPU time, since the machine is shared).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const std::string full = run.benchmark_name();
      const auto slash = full.find('/');
      const std::string value = full.substr(slash + 1);
      const int writer = full[0] == 'o' ? (full.find("pretty") != std::string::npos ? 1 : 0)
                                        : (full.find("pretty") != std::string::npos ? 3 : 2);
      Total& total = times()[{value, writer}];
      total.seconds += run.cpu_accumulated_time / static_cast<double>(run.iterations);
      ++total.runs;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const char* writer_names[] = {"ours_compact", "ours_pretty", "nlohmann_dump", "nlohmann_dump_pretty"};
  for (std::size_t idx = 0; idx < values().size(); ++idx) {
    for (int writer = 0; writer < 4; ++writer) {
      const std::string name = std::string(writer_names[writer]) + "/" + values()[idx].first;
      benchmark::RegisterBenchmark(name.c_str(), bench_write, idx, static_cast<Writer>(writer));
    }
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nTime as a ratio of nlohmann's dump (goal: at most 1.00)\n");
  std::printf("%-12s %10s %10s\n", "value", "compact", "pretty");
  for (const auto& [name, value] : values()) {
    const auto found = [&](int writer) { return times().count({name, writer}) != 0; };
    if (!found(0) || !found(1) || !found(2) || !found(3)) continue;
    std::printf("%-12s %10.2f %10.2f\n", name, times()[{name, 0}].mean() / times()[{name, 2}].mean(),
                times()[{name, 1}].mean() / times()[{name, 3}].mean());
  }
  return 0;
}
