#include "agent/usage/worker_process.h"

#include <cstdio>
#include <thread>

#include "base/json/value.h"

namespace tav::agent::usage {

void count_sample(PeriodCounts& counts, const std::vector<DomainRule>& rules, const Sample& sample) {
  const auto* address = std::get_if<SampleAddress>(&sample);
  if (address == nullptr) return;
  const std::optional<std::string> host = host_of_address(address->text);
  if (!host) return;
  std::optional<std::string> label = match_domain(rules, *host);
  if (!label) return;
  ++counts[*label];
}

std::string report_line(const PeriodCounts& counts) {
  json::Value domains = json::Value::object();
  for (const auto& [label, count] : counts) domains[label] = count;
  json::Value report = json::Value::object();
  report["domains"] = std::move(domains);
  return json::write_compact(report);
}

WorkerEnvironment system_worker_environment() {
  static const time::SystemClock clock;
  WorkerEnvironment environment;
  environment.make_sampler = [](core::Duration idle, const time::Clock& sampler_clock) {
    return new_usage_sampler(idle, sampler_clock);
  };
  environment.sleep_second = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };
  environment.write_line = [](std::string_view line) {
    // Written from the worker's one loop only: whole lines, never interleaved.
    std::string text(line);
    text.push_back('\n');
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
  };
  environment.clock = &clock;
  return environment;
}

Result<void> run_usage_worker(const std::vector<std::string>& domains, core::Duration idle_threshold,
                              const WorkerEnvironment& environment) {
  if (domains.empty()) return Error("no domains: nothing would be observed");
  TAV_TRY(const std::vector<DomainRule> rules, compile_domain_rules(domains));
  const time::Clock& clock = *environment.clock;
  TAV_TRY(std::unique_ptr<UsageSampler> sampler, environment.make_sampler(idle_threshold, clock));
  time::MonotonicInstant period_start = clock.monotonic_now();
  PeriodCounts counts;
  while (true) {
    environment.sleep_second();
    count_sample(counts, rules, sampler->sample_foreground());
    if (clock.monotonic_now() - period_start < kReportPeriod) continue;
    period_start = clock.monotonic_now();
    const PeriodCounts taken = std::exchange(counts, {});
    if (taken.empty()) continue;
    if (!environment.write_line(report_line(taken))) return ok();
  }
}

}  // namespace tav::agent::usage
