// Writing JSON text: our compact and pretty writers beside nlohmann's dump() of the same values.
// After Google Benchmark's table it prints each of our writers' time as a ratio of nlohmann's,
// measured in rounds that time both back to back (goal: at most 1.0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
    steps.push_back(
        Value{{"name", "click button#submit-" + std::to_string(idx)},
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
    array.push_back(
        "Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x98\x80");
    array.push_back("a plain ASCII sentence of moderate length, as most texts are");
  }
  return array;
}

const std::vector<std::pair<const char*, Value>>& values() {
  static const std::vector<std::pair<const char*, Value>> all = {
      {"run_result", run_result()}, {"numbers", numbers()}, {"strings", strings()}};
  return all;
}

enum class Writer { Compact, Pretty, DumpCompact, DumpPretty };

std::string write(Writer writer, const Value& value) {
  switch (writer) {
    case Writer::Compact:
      return tav::json::write_compact(value);
    case Writer::Pretty:
      return tav::json::write_pretty(value);
    case Writer::DumpCompact:
      return value.dump();
    case Writer::DumpPretty:
      return value.dump(2);
  }
  return {};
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

// The median, over rounds, of the time `ours` takes as a ratio of the time `theirs` takes. Each
// round times a batch of each back to back, the order alternating, so that both meet the same
// load on a shared machine.
double paired_ratio(const Value& value, Writer ours, Writer theirs) {
  using Clock = std::chrono::steady_clock;
  const auto batch_seconds = [&](Writer writer, int writes) {
    const auto start = Clock::now();
    for (int idx = 0; idx < writes; ++idx) {
      std::string text = write(writer, value);
      benchmark::DoNotOptimize(text);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  // Batches of about two milliseconds.
  const double once = batch_seconds(theirs, 1);
  const int writes = std::max(1, static_cast<int>(0.002 / std::max(once, 1e-9)));
  std::vector<double> ratios;
  for (int round = 0; round < 41; ++round) {
    double ours_seconds = 0;
    double theirs_seconds = 0;
    if (round % 2 == 0) {
      ours_seconds = batch_seconds(ours, writes);
      theirs_seconds = batch_seconds(theirs, writes);
    } else {
      theirs_seconds = batch_seconds(theirs, writes);
      ours_seconds = batch_seconds(ours, writes);
    }
    ratios.push_back(ours_seconds / theirs_seconds);
  }
  std::sort(ratios.begin(), ratios.end());
  return ratios[ratios.size() / 2];
}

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
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\nTime as a ratio of nlohmann's dump, median of paired rounds (goal: at most 1.00)\n");
  std::printf("%-12s %10s %10s\n", "value", "compact", "pretty");
  for (const auto& [name, value] : values()) {
    std::printf("%-12s %10.2f %10.2f\n", name, paired_ratio(value, Writer::Compact, Writer::DumpCompact),
                paired_ratio(value, Writer::Pretty, Writer::DumpPretty));
  }
  return 0;
}
