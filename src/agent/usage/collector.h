// One usage collection, from the applied configuration's `usage` section until the service drops
// it: the collector on its schedule (a task that sleeps on the injected clock and runs each
// collection on the blocking pool, since a collection copies and reads the resource usage database
// synchronously), the metrics endpoint, and, with a `web` part, the supervisor of the usage workers.
//
// The service's side, in full:
//   auto handle = start_usage(executor, *config.usage, state_dir);   // log "collecting usage" or
//                                                                     // "usage not collected: ..."
//   report.usage = handle->status_snapshot();                         // at every check-in
//   co_await handle->stop(); handle.reset();                          // before the next start_usage
// `stop()` ends the collector, closes the listening socket and ends the workers, and returns once
// they are gone, so the next collection can bind the same port and load `usage.json` after the
// last save of this one.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/usage/collection.h"
#include "agent/usage/matching.h"
#include "agent/wire/checkin.h"
#include "agent/wire/runner_config.h"
#include "base/error.h"
#include "base/time/clock.h"
#include "core/duration.h"
#include "platform/ese_api.h"
#include "platform/session_list.h"
#include "platform/session_spawner.h"
#include "platform/srum_files.h"
#include "platform/uninstall_registry.h"

namespace tav::agent::usage {

// The system facilities a collection uses; tests put fakes in their place.
struct UsageSources {
  std::shared_ptr<platform::EseApi> ese;
  std::shared_ptr<platform::SrumFiles> srum;
  std::shared_ptr<platform::UninstallRegistry> registry;
  std::shared_ptr<platform::SessionList> sessions;
  std::shared_ptr<platform::SessionSpawner> spawner;
  std::string worker_program;  // the executable started as `usage-worker`
  std::shared_ptr<const time::Clock> clock;
};

UsageSources system_usage_sources();

// The collection period: the interval's whole milliseconds when longer than a second, else 1000.
std::uint64_t collection_period_ms(core::Duration interval);

// Unix milliseconds of `clock` (0 before 1970).
std::uint64_t unix_millis(const time::Clock& clock);

struct CollectionRun {
  std::vector<InstalledProduct> installed;
  Result<std::size_t> folded = std::size_t{0};  // hour buckets folded, or why the run failed
};

// One collection: the installed products, then a fresh copy of the database in the folder "srum"
// beside `usage.json`, read, folded and saved; the folder is removed after a successful save.
CollectionRun collect_usage_once(UsageShared& shared, const UsageSources& sources,
                                 const ProductMatcher& matcher);

// A collection with its log line and the status refresh that follows it.
void run_usage_collection(UsageShared& shared, const UsageSources& sources, const ProductMatcher& matcher);

class UsageHandle {
 public:
  UsageHandle(const UsageHandle&) = delete;
  UsageHandle& operator=(const UsageHandle&) = delete;
  // Stops what `stop()` stops without waiting for anything: a collection in progress ends on the
  // blocking pool, which keeps what it uses. Prefer `co_await stop()` first.
  ~UsageHandle();

  // The check-in's `usage` part.
  wire::UsageReport status_snapshot() const;

  // The bound port of the metrics endpoint; none when it could not bind.
  std::optional<std::uint16_t> metrics_port() const { return metrics_port_; }

  // Ends every task of the collection and returns once they have ended. Idempotent.
  boost::asio::awaitable<void> stop();

  const std::shared_ptr<UsageShared>& shared_for_test() const { return shared_; }

  struct Tasks;

 private:
  friend Result<std::unique_ptr<UsageHandle>> start_usage(const boost::asio::any_io_executor&,
                                                          const wire::UsageConfig&,
                                                          const std::filesystem::path&, UsageSources);
  UsageHandle() = default;

  std::shared_ptr<UsageShared> shared_;
  std::optional<std::uint16_t> metrics_port_;
  std::unique_ptr<Tasks> tasks_;
};

// Starts a collection for `config` with `usage.json` in `state_dir`. Fails, with nothing started,
// on a product pattern that does not compile, an interval that does not parse or a `usage.json`
// that cannot be read.
Result<std::unique_ptr<UsageHandle>> start_usage(const boost::asio::any_io_executor& executor,
                                                 const wire::UsageConfig& config,
                                                 const std::filesystem::path& state_dir,
                                                 UsageSources sources = system_usage_sources());

}  // namespace tav::agent::usage
