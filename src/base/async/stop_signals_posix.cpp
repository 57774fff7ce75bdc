/*
 * Adds SIGINT and SIGTERM to the caller's set; failed registration throws.
 */
#include <csignal>

#include "base/async/stop_signals.h"

namespace tav::async {

void add_stop_signals(boost::asio::signal_set& signals) {
  signals.add(SIGINT);
  signals.add(SIGTERM);
}

}  // namespace tav::async
