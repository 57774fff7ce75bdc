// The upload of queued monitor results: batches of up to 20 (8 MiB of evidence), each receipt
// settling, stripping or dropping its result; failed posts never lose a result.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "agent/client/agent_client.h"
#include "agent/service/service_shared.h"

namespace tav::agent::service {

// How long the upload waits for a new result before it looks at the outbox again.
inline constexpr auto kUploadIdleWait = std::chrono::seconds(5);

// The upload task; it ends only when cancelled.
boost::asio::awaitable<void> upload_monitor_results(client::AgentClient client, std::string token,
                                                    std::shared_ptr<ServiceShared> shared);

}  // namespace tav::agent::service
