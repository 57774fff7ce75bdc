#include "agent/service/checkin.h"

#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include "agent/cases/cases_state.h"
#include "agent/service/monitor_schedule.h"
#include "agent/service/service_log.h"
#include "agent/wire/case_poll.h"
#include "agent/wire/logged_text.h"
#include "base/async/blocking.h"
#include "base/async/task_set.h"
#include "base/log/output.h"
#include "base/path_text.h"

namespace tav::agent::service {

namespace {

bool test_is_desktop(const spec::TavolinAgentTest& test) { return test.desktop.has_value(); }

std::string drained_note(const wire::Drained& drained) {
  if (drained.reason) return fmt::format("Drained: {}", *drained.reason);
  return "Drained by the server";
}

}  // namespace

Verdict compose_health(ServiceShared& shared, std::uint64_t dropped,
                       const std::optional<std::string>& side_notes) {
  const bool browser_monitors = shared.browser_monitors;
  const bool desktop_monitors = shared.desktop_monitors;
  const wire::BrowserStatus browser = shared.engines->browser_status();
  if (!browser.available && (browser_monitors || !desktop_monitors)) {
    return Verdict{wire::Health::Failed, browser.message.value_or("chromium not available")};
  }
  const wire::DesktopStatus desktop = shared.engines->desktop_status();
  const std::string desktop_text = fmt::format("desktop: {}", desktop.message.value_or("not available"));
  if (desktop_monitors && !desktop.available) return Verdict{wire::Health::Failed, desktop_text};
  std::vector<std::string> notes;
  if (dropped != 0)
    notes.push_back(fmt::format("{} results dropped while the server was unreachable", dropped));
  if (side_notes) notes.push_back(*side_notes);
  if (auto admin = shared.engines->desktop_admin_note()) {
    notes.push_back(std::move(*admin));
  } else if (desktop.enabled && !desktop.available) {
    notes.push_back(desktop_text);
  }
  if (notes.empty()) return Verdict{};
  std::string message;
  for (const auto& note : notes) {
    if (!message.empty()) message += "; ";
    message += note;
  }
  return Verdict{wire::Health::Degraded, std::move(message)};
}

wire::CheckinRequest compose_checkin_report(const ServiceLoop& loop, std::uint64_t dropped_now) {
  ServiceShared& shared = *loop.shared;
  std::optional<std::string> side_notes = loop.cases ? cases::spool_notes(*loop.cases) : std::nullopt;
  const auto add_note = [&side_notes](std::string note) {
    side_notes = side_notes ? *side_notes + "; " + note : std::move(note);
  };
  if (loop.enrolment_unsaved) {
    // The server learns that this runner would come back as another one after a restart.
    add_note(fmt::format("the enrollment of instance {} is not saved to {}: {}; the next start enrolls again",
                         loop.enrolment.instance_id, path_to_utf8(loop.settings.state_dir),
                         *loop.enrolment_unsaved));
  }
  if (auto failing = failing_tasks_note(*loop.task_watch)) add_note(std::move(*failing));
  const Verdict verdict = compose_health(shared, dropped_now, side_notes);
  wire::CheckinRequest request;
  request.applied_artifact = loop.applied_artifact;
  request.health = verdict.health;
  request.message = verdict.message;
  request.browser = shared.engines->browser_status();
  if (auto desktop = shared.engines->desktop_status(); desktop.enabled) request.desktop = std::move(desktop);
  request.results_dropped = dropped_now;
  wire::RunnerLoad load;
  load.monitors =
      wire::monitor_slot_use(shared.concurrency, static_cast<std::uint32_t>(shared.run_slots.available()));
  if (loop.cases) {
    const cases::CaseLoad cases = cases::case_load(*loop.cases);
    load.cases = wire::SlotUse{cases.busy, cases.total};
  }
  load.sessions = exploration_slot_use(shared, loop.settings.explore_sessions);
  request.load = load;
  if (loop.settings.explore_sessions > 0) {
    request.explore = wire::ExploreCapacity{loop.settings.explore_sessions, loop.settings.explore_desktop};
  }
  request.live = loop.settings.live_view;
  if (loop.usage) request.usage = loop.usage->status_snapshot();
  return request;
}

bool config_names_missing_secrets(const wire::TavolinAgentConfig& config) {
  for (const auto& monitor : config.monitors) {
    for (const auto& [alias, reference] : monitor.test.secrets) {
      if (!config.secrets.contains(std::string(wire::secret_lookup_name(reference)))) return true;
    }
  }
  return false;
}

void apply_config(async::TaskSet& config_tasks, const std::shared_ptr<ServiceShared>& shared,
                  const wire::TavolinAgentConfig& config, const std::filesystem::path& /*state_dir*/,
                  const boost::asio::any_io_executor& executor) {
  config_tasks.abort_all();
  shared->monitors.clear();
  std::map<std::string, std::string> secrets;
  {
    const bool names_secrets =
        std::any_of(config.monitors.begin(), config.monitors.end(),
                    [](const wire::TavolinAgentMonitor& monitor) { return !monitor.test.secrets.empty(); });
    if (!config.secrets.empty()) {
      shared->secrets = config.secrets;
      shared->secrets_revision = config.revision;
    } else if (!names_secrets || shared->secrets_revision != config.revision) {
      // Secrets are kept only for the revision that delivered them: a newer configuration that
      // withholds them must not run on what an older one granted.
      shared->secrets.clear();
      shared->secrets_revision.reset();
    }
    secrets = shared->secrets;
  }
  bool browser_monitors = false;
  bool desktop_monitors = false;
  for (const auto& monitor : config.monitors) {
    (test_is_desktop(monitor.test) ? desktop_monitors : browser_monitors) = true;
    auto built = runs::build_monitor_run(monitor, config.revision, secrets);
    if (!built) {
      service_log().error("invalid monitor in config: {} monitor={}", wire::logged_text(built.error().text()),
                          wire::logged_text(monitor.name));
      const runner::run::RunInput named = runs::naming_run_input(monitor.test, config.revision, monitor.name);
      queue_monitor_result(*shared, runs::error_run_result(named, built.error().text(), *shared->clock));
      continue;
    }
    auto run = std::make_shared<const runs::MonitorRun>(built.value());
    shared->monitors.insert_or_assign(monitor.name, std::move(built).value());
    config_tasks.spawn(fmt::format("monitor schedule {}", monitor.name),
                       run_monitor_schedule(run, monitor.name, shared));
  }
  shared->browser_monitors = browser_monitors;
  shared->desktop_monitors = desktop_monitors;
  (void)executor;
}

boost::asio::awaitable<void> stop_usage(ServiceLoop& loop) {
  if (!loop.usage) co_return;
  co_await loop.usage->stop();
  loop.usage.reset();
}

boost::asio::awaitable<void> apply_usage(ServiceLoop& loop, const std::optional<wire::UsageConfig>& config) {
  // The endpoint's port and `usage.json` belong to one collection at a time.
  co_await stop_usage(loop);
  if (!config) co_return;
  const auto executor = co_await boost::asio::this_coro::executor;
  usage::UsageSources sources = loop.usage_sources ? loop.usage_sources() : usage::system_usage_sources();
  auto started = usage::start_usage(executor, *config, loop.settings.state_dir, std::move(sources));
  if (!started) {
    service_log().error("usage not collected: {} object={}", started.error().text(), config->object);
    co_return;
  }
  loop.usage = std::move(started).value();
  service_log().info("collecting usage object={} port={} products={}", config->object, config->port,
                     config->products.size());
}

boost::asio::awaitable<void> resume_applied_config(ServiceLoop& loop) {
  const auto executor = co_await boost::asio::this_coro::executor;
  auto reading =
      async::run_blocking([dir = loop.settings.state_dir] { return config::read_applied_config(dir); });
  auto read = co_await std::move(reading);
  if (!read) co_return;  // the service stops
  auto& stored = *read;
  if (!stored) {
    service_log().warn("applied config: {}", stored.error().text());
    co_return;
  }
  if (!stored.value()) co_return;
  const config::Applied& applied = *stored.value();
  service_log().info("resuming the applied config artifact={} monitors={}",
                     wire::logged_text(applied.artifact), applied.config.monitors.size());
  loop.missing_secrets = config_names_missing_secrets(applied.config);
  apply_config(loop.config_tasks, loop.shared, applied.config, loop.settings.state_dir, executor);
  co_await apply_usage(loop, applied.config.usage);
  loop.applied_artifact = applied.artifact;
}

namespace {

boost::asio::awaitable<void> fetch_and_apply(ServiceLoop& loop, const std::string& desired) {
  const auto executor = co_await boost::asio::this_coro::executor;
  auto fetched = co_await loop.client.get_config(loop.enrolment.token);
  if (!fetched) {
    if (co_await async::stop_requested()) co_return;
    const auto* status = fetched.error().status();
    if (status && status->status == 403) {
      service_log().info("config not served: pending approval or quarantined");
    } else {
      service_log().warn("pulling the config: {}", fetched.error().text());
    }
    co_return;
  }
  const wire::TavolinAgentConfig& config = fetched.value();
  service_log().info("applying config artifact={} revision={} monitors={}", wire::logged_text(desired),
                     config.revision, config.monitors.size());
  loop.missing_secrets = config_names_missing_secrets(config);
  if (loop.missing_secrets) {
    service_log().warn(
        "the config names secrets this runner did not receive; the tests that use them report errors");
  }
  apply_config(loop.config_tasks, loop.shared, config, loop.settings.state_dir, executor);
  co_await apply_usage(loop, config.usage);
  auto saving =
      async::run_blocking([dir = loop.settings.state_dir, applied = config::Applied{desired, config}] {
        return config::write_applied_config(dir, applied);
      });
  auto saved = co_await std::move(saving);
  if (saved && !*saved) service_log().warn("saving the applied config: {}", saved->error().text());
  loop.applied_artifact = desired;
}

// Writes the enrolment to `state.json` again, which it could not keep so far.
boost::asio::awaitable<void> save_enrolment_again(ServiceLoop& loop) {
  const std::filesystem::path dir = loop.settings.state_dir;
  auto saving =
      async::run_blocking([dir, state = loop.enrolment] { return config::write_state_file(dir, state); });
  auto saved = co_await std::move(saving);
  if (!saved) co_return;  // the service stops
  if (*saved) {
    loop.enrolment_unsaved.reset();
    service_log().info("saved the enrollment state to {}", path_to_utf8(dir));
  } else {
    loop.enrolment_unsaved = saved->error().text();
  }
}

}  // namespace

boost::asio::awaitable<CheckinOutcome> checkin_cycle(ServiceLoop& loop) {
  ServiceShared& shared = *loop.shared;
  // What the disk could not keep is written again before each report, which then says whether it is.
  if (loop.enrolment_unsaved) {
    auto saving = save_enrolment_again(loop);
    co_await std::move(saving);
  }
  if (loop.cases && loop.cases->spool_view.on_disk && loop.cases->spool_view.in_memory > 0) {
    auto keeping =
        cases::with_spool(loop.cases, [](spool::Spool& spool) { return spool.keep_held_on_disk(); });
    (void)co_await std::move(keeping);
  }
  const std::uint64_t dropped_now = shared.outbox.dropped;
  const std::uint64_t case_dropped_now = loop.cases ? cases::dropped_results(*loop.cases) : 0;
  if (auto failed = co_await shared.engines->checkin_desktop_upkeep()) {
    // A failure of the worker client already says where it came from ("desktop worker: starting …").
    constexpr std::string_view kWorker = "desktop worker: ";
    if (failed->starts_with(kWorker)) failed->erase(0, kWorker.size());
    service_log().warn("{}{}", kWorker, *failed);
  }
  wire::CheckinRequest report = compose_checkin_report(loop, dropped_now);
  std::optional<ReportedDesktop> reported;
  if (report.desktop) reported = ReportedDesktop{report.desktop->state, report.desktop->holder};
  auto answer = co_await loop.client.post_checkin(loop.enrolment.token, std::move(report));
  if (!answer) {
    ++loop.checkin_failures;
    if (co_await async::stop_requested()) co_return CheckinOutcome{std::nullopt, answer.error(), reported};
    const auto* status = answer.error().status();
    if (status && status->status == 401) {
      service_log().error(
          "checkin rejected: the runner token is not valid (re-enroll by removing state.json)");
    } else {
      service_log().warn("checkin: {}", answer.error().text());
    }
    co_return CheckinOutcome{std::nullopt, answer.error(), reported};
  }
  const wire::CheckinResponse& response = answer.value();
  loop.checkin_failures = 0;
  if (response.drained != loop.last_drained) {
    if (!response.drained) {
      service_log().info("no longer drained: suite cases, sessions and trial runs are taken again");
      shared.engines->set_drained_note(std::nullopt);
    } else {
      service_log().warn("{}", wire::drained_text(*response.drained));
      shared.engines->set_drained_note(drained_note(*response.drained));
    }
    loop.last_drained = response.drained;
    // The desktop's notice shows the drained note: a running worker gets the changed notice.
    co_await shared.engines->resend_desktop_notice();
  }
  shared.outbox.dropped = shared.outbox.dropped > dropped_now ? shared.outbox.dropped - dropped_now : 0;
  if (loop.cases) cases::forget_dropped_results(*loop.cases, case_dropped_now);
  const auto& desired = response.desired_artifact;
  if (!desired && loop.applied_artifact) {
    service_log().info("no monitors for this runner");
    const auto executor = co_await boost::asio::this_coro::executor;
    apply_config(loop.config_tasks, loop.shared, wire::TavolinAgentConfig{}, loop.settings.state_dir,
                 executor);
    co_await stop_usage(loop);
    loop.applied_artifact.reset();
    loop.missing_secrets = false;
    auto clearing = async::run_blocking(
        [dir = loop.settings.state_dir] { return config::write_applied_config(dir, std::nullopt); });
    (void)co_await std::move(clearing);
  } else if (desired && (desired != loop.applied_artifact || loop.missing_secrets)) {
    co_await fetch_and_apply(loop, *desired);
  }
  co_return CheckinOutcome{response.next_checkin_s, std::nullopt, reported};
}

}  // namespace tav::agent::service
