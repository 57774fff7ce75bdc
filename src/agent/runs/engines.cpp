/*
 * Gives the optional desktop members of `Engines` defaults that do nothing: the coroutines finish
 * without waiting for anything, and the queries answer with false or no value, so callers need no
 * special case.
 */
#include "agent/runs/engines.h"

namespace tav::agent::runs {

// Engines without a desktop to care for.
boost::asio::awaitable<void> Engines::desktop_upkeep() { co_return; }

boost::asio::awaitable<void> Engines::refresh_live_desktop_note(bool /*desktop_views*/) { co_return; }

boost::asio::awaitable<bool> Engines::stop_sharing_requested() { co_return false; }

boost::asio::awaitable<std::optional<std::string>> Engines::checkin_desktop_upkeep() {
  co_return std::nullopt;
}

void Engines::reassess_desktop() {}

std::optional<std::string> Engines::desktop_admin_note() const { return std::nullopt; }

boost::asio::awaitable<void> Engines::resend_desktop_notice() { co_return; }

}  // namespace tav::agent::runs
