// The signals that ask a console program to stop: Ctrl-C and SIGTERM everywhere, and on Windows
// also Ctrl-Break (SIGBREAK), which is what a program can send another console process.
#pragma once

#include <boost/asio/signal_set.hpp>

namespace tav::async {

// Adds the stop signals of this system to `signals`.
void add_stop_signals(boost::asio::signal_set& signals);

}  // namespace tav::async
