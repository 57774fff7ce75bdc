// The metrics endpoint: a TCP listener on 127.0.0.1 at the configured port that answers every
// request, whatever its method, path or headers, with the last rendered metrics text and closes
// the connection. It only copies the text under the collection's mutex, so a scrape never waits
// for a collection's read of the database.
//
// Limits: one read of at most `kMetricsRequestBytes` within `kMetricsReadTimeout` per connection
// (what it holds is not examined), and `kMetricsWriteTimeout` to write the answer; at most
// `kMaxMetricsConnections` open at once: a new connection beyond them closes the oldest one that is
// still waiting for its request (or the oldest of all), so that idle local connections cannot shut
// the scrapes out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "agent/usage/collection.h"
#include "base/error.h"
#include "base/time/clock.h"

namespace tav::agent::usage {

inline constexpr std::size_t kMetricsRequestBytes = 1024;
inline constexpr auto kMetricsReadTimeout = std::chrono::seconds(5);
inline constexpr auto kMetricsWriteTimeout = std::chrono::seconds(5);
inline constexpr std::size_t kMaxMetricsConnections = 32;

// Binds 127.0.0.1:`port` (0: a port of the system's choice). Fails with the system's text.
Result<boost::asio::ip::tcp::acceptor> bind_metrics_listener(const boost::asio::any_io_executor& executor,
                                                             std::uint16_t port);

// Accepts connections until cancelled; a failed accept is ignored. The limits run on `clock`.
boost::asio::awaitable<void> serve_usage_metrics(boost::asio::ip::tcp::acceptor acceptor,
                                                 std::shared_ptr<UsageShared> shared,
                                                 std::shared_ptr<const time::Clock> clock);

// The whole answer for `text`: the fixed head and the text.
std::string metrics_answer(std::string_view text);

}  // namespace tav::agent::usage
