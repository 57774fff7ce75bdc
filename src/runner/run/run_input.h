// The test as the run engine takes it (`RunInput`, with its `RunLimits`) and what the caller decides
// for the run (`RunOptions`): both built by the caller before the run starts and lent, unchanged,
// for the whole run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "base/time/clock.h"
#include "spec/objects/browser_section.h"
#include "spec/objects/compiled_test.h"
#include "spec/objects/value_forms.h"

namespace tav::runner::live {
class LiveBoard;
}  // namespace tav::runner::live

namespace tav::runner::run {

class CancelToken;

// Takes each evidence item as the run takes it, so that the run need not hold the bytes of every
// step's pictures and snapshots until it ends: a local run's output directory, which writes them.
class EvidenceSink {
 public:
  virtual ~EvidenceSink() = default;
  // Whether `bytes` went out under the name `part` (a relative path); when not, the run keeps
  // them in its result as it does without a sink.
  virtual bool write(std::string_view part, std::string_view bytes) = 0;
};

// The limits of one run. The defaults are those of the runs the agent starts by itself; a case run
// takes its own from the case's bounds.
struct RunLimits {
  std::chrono::milliseconds timeout{600'000};
  std::chrono::milliseconds max_wait{60'000};
  std::chrono::milliseconds cleanup{60'000};
  std::uint64_t max_output = 262'144;
  std::uint64_t max_evidence = 16'777'216;
  // What the run keeps of its script's steps and soft failures, in bytes: each step is charged its
  // name's bytes, each soft failure its message's and its step's, and each of them 64 more.
  std::uint64_t max_step_bytes = 1'048'576;
  std::uint64_t max_soft_failure_bytes = 1'048'576;
  std::uint32_t max_pages = 8;
  std::uint32_t max_downloads = 50;
  std::uint64_t max_download_bytes = 32ull << 20;   // one download
  std::uint64_t max_download_total = 128ull << 20;  // all downloads of the run
  std::uint32_t max_actions = 4096;
  std::uint32_t cleanup_actions = 512;
};

// The test as the run engine takes it, built by the caller from the delivered test and borrowed,
// unchanged, for the whole run.
struct RunInput {
  std::string name;
  std::optional<spec::Browser> browser;  // absent for a desktop test
  std::optional<spec::Desktop> desktop;  // absent for a browser test
  std::string script;
  std::string script_hash;
  std::map<std::string, json::Value> params;
  std::optional<std::string> monitor;
  std::optional<std::string> environment;
  std::int64_t revision = 0;
  std::chrono::milliseconds timeout{600'000};  // the test's own time-out
  RunLimits limits;
  // The test's secret names -> values (never logged), and the withheld ones with their reasons.
  std::map<std::string, std::string> secrets;
  std::map<std::string, std::optional<std::string>> withheld_secrets;
  spec::EvidenceMode evidence = spec::EvidenceMode::Failure;
  std::map<std::string, spec::FileContent> files;
};

// What the caller decides for one run, lent to `run_test` for the whole run.
struct RunOptions {
  std::vector<std::string> extra_hosts;
  std::vector<std::string> extra_app_args;
  std::optional<std::filesystem::path> downloads_dir;
  std::uint64_t skipped_since_last = 0;
  std::shared_ptr<CancelToken> cancel;
  std::shared_ptr<live::LiveBoard> live;
  // A local run stops after the step of this name ("stopped after step …", passed).
  std::optional<std::string> stop_after_step;
  // Console and network capture from the start, every run-level evidence kept under plain names.
  bool capture_always = false;
  // A trace is recorded whatever the test's evidence mode.
  bool trace_always = false;
  // Where each evidence item goes as it is taken, its content as the finished result would keep it
  // (masked); none keeps every item's bytes in the result.
  std::shared_ptr<EvidenceSink> evidence_sink;
  // The run's clock, which its deadline and every wait of the run read and sleep on; the system's
  // when none. A test gives a manual clock to move a run's long waits on without waiting them out.
  std::shared_ptr<const time::Clock> clock;
};

}  // namespace tav::runner::run
