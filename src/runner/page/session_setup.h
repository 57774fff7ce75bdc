// The settings of a test's browser session and the set-up of a page's DevTools session: the domains
// whose events the page event loop consumes, the test's emulation, request interception, the
// attachment of the page's own child targets, and finally the release of the page, which the
// browser holds at its start until then.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "runner/api/step_error.h"
#include "runner/cdp/connection.h"
#include "runner/page/browser_settings.h"

namespace tav::runner::page {

struct Page;

// The per-test browser settings (the name the session set-up has always used).
using SessionSettings = BrowserSettings;

// The parameters of "Fetch.enable" for a page session: every request paused for the host guard,
// and authentication challenges handed to the runner.
json::Value fetch_enable_params();

// Sends the emulation commands of `settings` on `session_id` all at once. With `full` (page
// targets) the viewport, touch and geolocation commands come too, and the first failure in command
// order is the error "browser: emulating <label>: <failure>"; without it (other targets) only
// locale, time zone, language and colour scheme are sent and nothing is awaited.
boost::asio::awaitable<api::StepResult<void>> apply_emulation(std::shared_ptr<cdp::CdpConnection> connection,
                                                              std::string session_id,
                                                              const SessionSettings& settings, bool full);

// The outcome of the task that created the page's target, awaited when it has not ended yet.
using AwaitCreation = std::function<boost::asio::awaitable<api::StepResult<void>>()>;

// Prepares the session of a freshly attached page (see the file comment); `await_creation`, when
// given, is awaited last and its failure is the set-up's. Any command failure ends the set-up at
// once with "browser: <failure>"; nothing is undone.
boost::asio::awaitable<api::StepResult<void>> prepare_page_session(const Page& page,
                                                                   const SessionSettings& settings,
                                                                   AwaitCreation await_creation);

}  // namespace tav::runner::page
