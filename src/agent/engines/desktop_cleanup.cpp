// One desktop cleanup: the worker puts the desktop user's session back into a neutral state, and,
// when the agent runs as LocalSystem, pending UAC prompts are cancelled and processes of other
// accounts that appeared during the run are reported. The outcome is notes for the run's result
// and, when something stayed, the reason the desktop is unclean.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "agent/engines/runner_engines.h"
#include "base/async/runtime.h"
#include "base/log/output.h"
#include "desktop/protocol/answer.h"
#include "desktop/protocol/cleaned.h"

namespace tav::agent::engines {
namespace {

spdlog::logger& cleanup_log() { return log::logger("tavolin_agent::engines::cleanup"); }

std::string cleanup_join(const std::vector<std::string>& items, std::string_view separator) {
  return fmt::format("{}", fmt::join(items, separator));
}

struct CancelledPrompts {
  std::vector<std::string> notes;
  std::vector<std::string> problems;
};

CancelledPrompts describe_cancelled(platform::DesktopPlatform& platform, std::uint32_t session) {
  if (!platform.is_system_profile()) return {};
  platform::EndedProcesses ended = platform.end_consent_prompts(session);
  CancelledPrompts described;
  if (!ended.ended.empty()) {
    const std::size_t count = ended.ended.size();
    described.notes.push_back(
        fmt::format("cancelled {} UAC prompt{} ({}; the program that asked for elevation gets an error)",
                    count, count == 1 ? "" : "s", cleanup_join(ended.ended, ", ")));
  }
  described.problems = desktop::protocol::uac_failure_lines(std::move(ended.failed));
  return described;
}

std::vector<std::string> describe_foreign_processes(platform::DesktopPlatform& platform,
                                                    std::uint32_t session,
                                                    std::optional<std::uint64_t> since_ms) {
  if (!since_ms || !platform.is_system_profile()) return {};
  const std::vector<std::string> labels = platform.foreign_processes_since(session, *since_ms);
  if (labels.empty()) return {};
  return {fmt::format(
      "processes of another account run in the session: {}; the cleanup ends only the desktop account's",
      cleanup_join(labels, ", "))};
}

}  // namespace

boost::asio::awaitable<CleanupOutcome> RunnerEngines::run_desktop_cleanup(
    std::shared_ptr<desktop::client::WorkerClient> worker, std::optional<std::uint64_t> since_ms,
    bool after_run) {
  return async::on_strand(strand_, cleanup_here(std::move(worker), since_ms, after_run));
}

boost::asio::awaitable<CleanupOutcome> RunnerEngines::cleanup_here(
    std::shared_ptr<desktop::client::WorkerClient> worker, std::optional<std::uint64_t> since_ms,
    bool after_run) {
  const auto started = clock_->monotonic_now();
  const std::uint32_t session = worker->hello().session;
  CancelledPrompts cancelled = describe_cancelled(*platform_, session);
  std::vector<std::string> notes = std::move(cancelled.notes);
  std::vector<std::string> problems = std::move(cancelled.problems);
  desktop::protocol::op::Clean clean;
  if (since_ms) clean.since_ms = static_cast<std::int64_t>(*since_ms);
  clean.spare = cleanup_spare_;
  desktop::protocol::Op request = std::move(clean);
  auto answer =
      co_await desktop::client::worker_request_timed(worker, std::move(request), system_.waits.clean);
  if (answer) {
    // A report that does not read is a problem of its own, never a clean desktop.
    auto report = desktop::protocol::decode_answer<desktop::protocol::Cleaned>(answer.value());
    if (report) {
      for (auto& line : desktop::protocol::cleanup_report_lines(report.value(), after_run))
        notes.push_back(std::move(line));
    }
    for (auto& left : desktop::protocol::left_after_cleanup(answer.value()))
      problems.push_back(std::move(left));
  } else if (answer.error().client_text() != nullptr && !desktop::client::worker_is_running(*worker)) {
    const auto limit = std::chrono::ceil<std::chrono::seconds>(system_.waits.clean);
    problems.push_back(fmt::format("the cleanup did not finish within {} s ({})", limit.count(),
                                   *answer.error().client_text()));
  } else {
    problems.push_back(fmt::format("the cleanup failed: {}", answer.error().text()));
  }
  for (auto& problem : describe_foreign_processes(*platform_, session, since_ms))
    problems.push_back(std::move(problem));
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_->monotonic_now() - started).count();
  const std::string since_text = since_ms ? std::to_string(*since_ms) : std::string("none");
  CleanupOutcome outcome;
  if (!problems.empty()) {
    outcome.unclean = cleanup_join(problems, "; ");
    cleanup_log().warn("desktop cleanup: {}; not clean: {} ms={} since_ms={}", cleanup_join(notes, "; "),
                       *outcome.unclean, ms, since_text);
  } else {
    cleanup_log().info("desktop cleanup: {} ms={} since_ms={}",
                       notes.empty() ? std::string("nothing to do") : cleanup_join(notes, "; "), ms,
                       since_text);
  }
  outcome.notes = std::move(notes);
  co_return outcome;
}

boost::asio::awaitable<void> RunnerEngines::clean_after_worker_start(
    std::shared_ptr<desktop::client::WorkerClient> worker) {
  if (!std::holds_alternative<UserSession>(settings_.desktop_mode)) co_return;
  const std::optional<std::uint64_t> since = sweep_since();
  CleanupOutcome outcome = co_await cleanup_here(std::move(worker), since, /*after_run=*/false);
  if (outcome.unclean) outcome.notes.push_back(fmt::format("not clean: {}", *outcome.unclean));
  set_unclean_here(outcome.unclean);
  if (outcome.notes.empty()) co_return;
  cleanup_notes_ = std::move(outcome.notes);
}

boost::asio::awaitable<void> RunnerEngines::set_desktop_unclean(std::optional<std::string> reason) {
  return async::on_strand(strand_,
                          [](std::shared_ptr<RunnerEngines> self,
                             std::optional<std::string> reason) -> boost::asio::awaitable<void> {
                            self->set_unclean_here(std::move(reason));
                            co_return;
                          }(shared_from_this(), std::move(reason)));
}

void RunnerEngines::set_unclean_here(std::optional<std::string> reason) {
  if (!reason) {
    sweep_since_.reset();
    if (run_marker_path_) {
      queue_marker_work([path = *run_marker_path_] {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
      });
    }
  }
  unclean_reason_ = std::move(reason);
  assess_here();
}

std::vector<std::string> RunnerEngines::take_cleanup_notes() {
  std::vector<std::string> notes = cleanup_notes_.value_or(std::vector<std::string>{});
  cleanup_notes_.reset();
  return notes;
}

}  // namespace tav::agent::engines
