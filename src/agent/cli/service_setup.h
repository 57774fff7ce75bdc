// The runner service as `run` and the Windows service both start it: its settings, its engines
// and its context, from the merged configuration.
#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/cli/command_line.h"
#include "agent/config/effective_config.h"
#include "agent/engines/runner_engines.h"
#include "agent/service/service_loop.h"

namespace tav::agent::cli {

struct RunnerService {
  service::ServiceSettings settings;
  std::shared_ptr<engines::RunnerEngines> engines;  // closed by the caller after the service ends
  service::ServiceContext context;
};

// Builds the engines and the service around them. `executor` is the agent strand that the service
// runs on; the engines' state belongs to it too.
RunnerService runner_service_from_config(const config::EffectiveConfig& merged,
                                         const boost::asio::any_io_executor& executor);

// The engines' start, before the service's: takes up the desktop markers of an earlier run and
// hands a session left disconnected to the console.
boost::asio::awaitable<void> start_service_engines(std::shared_ptr<engines::RunnerEngines> engines,
                                                   const config::EffectiveConfig& merged);

// The engines' settings of `explore`: the options' browser (headed or not), one browser run per
// session, and with `--desktop` the desktop of the person running it, with every app they have.
engines::EnginesSettings explore_engine_settings(const ExploreArgs& args,
                                                 runner::proxy::UpstreamProxy upstream);

}  // namespace tav::agent::cli
