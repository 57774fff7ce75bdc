#include "agent/usage/collector.h"

#include <algorithm>

#include <fmt/format.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "agent/usage/installed.h"
#include "agent/usage/metrics_listener.h"
#include "agent/usage/srum.h"
#include "agent/usage/usage_log.h"
#include "agent/usage/workers.h"
#include "base/async/blocking.h"
#include "base/async/notify.h"
#include "base/async/race.h"
#include "base/async/sleep.h"
#include "base/async/slot.h"
#include "base/async/spawn.h"
#include "base/log/output.h"
#include "base/schedule_slot.h"
#include "platform/desktop_probe.h"

namespace tav::agent::usage {
namespace asio = boost::asio;

namespace {

std::uint64_t interval_ms(core::Duration interval) {
  return interval.seconds * 1000 + interval.nanoseconds / 1'000'000;
}

// One task of the collection on the runtime: cancelled through its signal, on its own strand.
struct RuntimeTask {
  asio::strand<asio::any_io_executor> strand;
  std::shared_ptr<asio::cancellation_signal> signal = std::make_shared<asio::cancellation_signal>();
  std::shared_ptr<async::Slot<bool>> ended = std::make_shared<async::Slot<bool>>();

  void cancel() const {
    asio::post(strand, [signal = signal] { signal->emit(asio::cancellation_type::terminal); });
  }
};

RuntimeTask spawn_task(const asio::any_io_executor& executor, asio::awaitable<void> work,
                       std::string_view name) {
  RuntimeTask task{asio::make_strand(executor)};
  // The completion keeps the signal alive, and lets go of it only in a handler of its own: Asio
  // still uses the signal's slot right after the completion returns, and the handle (with its
  // share of the signal) may be gone by then, dropped without `stop()` while a wait was pending.
  auto on_end = [ended = task.ended, signal = task.signal, strand = task.strand](const std::exception_ptr&) {
    ended->complete(true);
    asio::post(strand, [signal] {});
  };
  async::spawn_logged(task.strand, std::move(work), fmt::format("usage {}", name),
                      asio::bind_cancellation_slot(task.signal->slot(), std::move(on_end)));
  return task;
}

// The collector: sleeps on the collection's clock until its next slot, waking at least once a
// minute so that a wall clock set forward is noticed, and runs each collection on the blocking pool,
// where the database's copy and read may block as long as they take. A stop ends a sleep at once
// and waits for a collection in progress, so that nothing saves `usage.json` after `stop()`.
asio::awaitable<void> collect_on_schedule(std::shared_ptr<UsageShared> shared,
                                          std::shared_ptr<const UsageSources> sources,
                                          std::shared_ptr<const ProductMatcher> matcher, std::uint64_t period,
                                          std::uint64_t offset, std::shared_ptr<async::Notify> stop) {
  const time::Clock& clock = *sources->clock;
  const auto executor = co_await asio::this_coro::executor;
  std::uint64_t next = next_slot_ms(unix_millis(clock), offset, period);
  while (true) {
    const std::uint64_t now = unix_millis(clock);
    if (now < next) {
      const auto wait = std::chrono::milliseconds(std::min<std::uint64_t>(next - now, 60'000));
      auto sleeping = async::sleep_for(clock, wait);
      auto stopping = stop->wait();
      auto raced = co_await async::race(std::move(sleeping), std::move(stopping));
      if (raced.index() == 1) co_return;
      continue;
    }
    auto collected = std::make_shared<async::Notify>();
    async::blocking_pool(executor).post([shared, sources, matcher, collected] {
      run_usage_collection(*shared, *sources, *matcher);
      collected->notify();
    });
    (void)co_await collected->wait();
    next = next_slot_ms(unix_millis(clock), offset, period);
  }
}

}  // namespace

// The tasks of one collection, all on the runtime.
struct UsageHandle::Tasks {
  std::shared_ptr<async::Notify> stop_collector = std::make_shared<async::Notify>();
  std::shared_ptr<async::Slot<bool>> collector_ended = std::make_shared<async::Slot<bool>>();
  std::vector<RuntimeTask> runtime_tasks;
  bool stopped = false;

  void request_stop() {
    stop_collector->notify();
    for (const RuntimeTask& task : runtime_tasks) task.cancel();
  }
};

UsageSources system_usage_sources() {
  UsageSources sources;
  sources.ese = platform::system_ese_api();
  sources.srum = platform::system_srum_files();
  sources.registry = platform::system_uninstall_registry();
  sources.sessions = platform::system_session_list();
  sources.spawner = platform::make_system_session_spawner();
  sources.worker_program = platform::current_executable_path();
  sources.clock = std::make_shared<time::SystemClock>();
  return sources;
}

std::uint64_t collection_period_ms(core::Duration interval) {
  return interval.seconds >= 1 && interval_ms(interval) > 1000 ? interval_ms(interval) : 1000;
}

std::uint64_t unix_millis(const time::Clock& clock) {
  const auto since = clock.now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return millis > 0 ? static_cast<std::uint64_t>(millis) : 0;
}

CollectionRun collect_usage_once(UsageShared& shared, const UsageSources& sources,
                                 const ProductMatcher& matcher) {
  CollectionRun run;
  run.installed = installed_products(*sources.registry, matcher);
  const std::filesystem::path folder = shared.usage_file.parent_path() / "srum";
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  auto copied = copy_srum(*sources.srum, folder);
  if (!copied) {
    run.folded = copied.error();
    return run;
  }
  auto buckets = read_srum(*sources.ese, *sources.srum, copied.value(), folder, matcher);
  if (!buckets) {
    run.folded = buckets.error();
    return run;
  }
  std::size_t folded = 0;
  {
    const std::lock_guard lock(shared.mutex);
    const auto since = sources.clock->now().time_since_epoch();
    const std::optional<std::chrono::nanoseconds> now =
        since.count() >= 0 ? std::optional(std::chrono::duration_cast<std::chrono::nanoseconds>(since))
                           : std::nullopt;
    folded = fold_hours(shared.state, buckets.value(), now);
    if (auto saved = save_usage_state(shared.state, shared.usage_file); !saved) {
      run.folded = saved.error();
      return run;
    }
  }
  std::filesystem::remove_all(folder, ignored);
  run.folded = folded;
  return run;
}

void run_usage_collection(UsageShared& shared, const UsageSources& sources, const ProductMatcher& matcher) {
  CollectionRun run = collect_usage_once(shared, sources, matcher);
  CollectionOutcome outcome;
  if (run.folded) {
    usage_log().info("collected usage hours={}", run.folded.value());
    outcome.collected_at = unix_millis(*sources.clock) / 1000;
  } else {
    usage_log().warn("usage collection: {}", run.folded.error().text());
    outcome.error = run.folded.error().text();
  }
  refresh_usage_status(shared, run.installed, outcome);
}

UsageHandle::~UsageHandle() {
  if (!tasks_ || tasks_->stopped) return;
  tasks_->request_stop();
}

wire::UsageReport UsageHandle::status_snapshot() const { return usage_status_snapshot(*shared_); }

asio::awaitable<void> UsageHandle::stop() {
  if (!tasks_ || tasks_->stopped) co_return;
  tasks_->request_stop();
  (void)co_await tasks_->collector_ended->wait();
  for (const RuntimeTask& task : tasks_->runtime_tasks) (void)co_await task.ended->wait();
  tasks_->stopped = true;
}

Result<std::unique_ptr<UsageHandle>> start_usage(const asio::any_io_executor& executor,
                                                 const wire::UsageConfig& config,
                                                 const std::filesystem::path& state_dir,
                                                 UsageSources sources) {
  TAV_TRY(ProductMatcher matcher, compile_products(config.products, config.unmapped));
  TAV_TRY(const core::Duration interval, core::parse_duration(config.interval));
  const std::filesystem::path usage_file = state_dir / "usage.json";
  TAV_TRY(State state, load_usage_state(usage_file));
  auto shared = std::make_shared<UsageShared>(std::move(state), usage_file);
  refresh_usage_totals(*shared);

  std::unique_ptr<UsageHandle> handle(new UsageHandle());
  handle->shared_ = shared;
  handle->tasks_ = std::make_unique<UsageHandle::Tasks>();
  UsageHandle::Tasks& tasks = *handle->tasks_;

  const std::uint64_t period = collection_period_ms(interval);
  const std::uint64_t offset = slot_offset_ms(config.object, "usage", period);
  auto sources_ptr = std::make_shared<const UsageSources>(std::move(sources));
  auto matcher_ptr = std::make_shared<const ProductMatcher>(std::move(matcher));
  // Not cancelled but told to stop: a cancellation would leave a collection on the pool behind.
  async::spawn_logged(
      asio::make_strand(executor),
      collect_on_schedule(shared, sources_ptr, matcher_ptr, period, offset, tasks.stop_collector),
      "usage collector",
      [ended = tasks.collector_ended](const std::exception_ptr&) { ended->complete(true); });

  const std::string address = fmt::format("127.0.0.1:{}", config.port);
  auto acceptor = bind_metrics_listener(executor, config.port);
  if (!acceptor) {
    usage_log().error("usage listener on {}: {}", address, acceptor.error().text());
  } else {
    usage_log().info("serving usage counters addr={}", address);
    handle->metrics_port_ = acceptor.value().local_endpoint().port();
    tasks.runtime_tasks.push_back(
        spawn_task(executor, serve_usage_metrics(std::move(acceptor).value(), shared, sources_ptr->clock),
                   "metrics listener"));
  }
  if (config.web) {
    WorkerSupervision supervision{*config.web, shared, sources_ptr->sessions, sources_ptr->spawner,
                                  sources_ptr->worker_program};
    tasks.runtime_tasks.push_back(
        spawn_task(executor, supervise_usage_workers(std::move(supervision)), "worker supervisor"));
  }
  return handle;
}

}  // namespace tav::agent::usage
