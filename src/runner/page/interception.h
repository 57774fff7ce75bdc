// Every DevTools session of a run's browser context (pages, pop-ups, out-of-process frames,
// workers) is prepared before its code runs, and every request of those sessions waits in the
// browser until the runner answers it:
//
// - a target that attaches gets request interception, the automatic attachment of its own children
//   and the domains the runner listens to, and only then is let go;
// - a paused request goes on when the run's host policy allows its URL, else it is failed in the
//   browser ("BlockedByClient"), its host noted for the run, and the refused navigation of a
//   top-level page fails the run;
// - an authentication challenge of a server the test's HTTP authentication lists gets the test's
//   credentials once; a repeated challenge (the credentials were refused), a proxy's challenge and
//   every other challenge are cancelled.
//
// The handlers run on the page event loop's task and never wait: each answer is sent without
// waiting, and a target's preparation runs as a task of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.h"
#include "runner/cdp/connection.h"
#include "runner/cdp/event_channel.h"
#include "runner/page/browser_settings.h"
#include "runner/page/page_state.h"

namespace tav::runner::page {

struct PageLoop;  // runner/page/page_event_loop.h

// The parameters of "Target.setAutoAttach" for every prepared session.
json::Value auto_attach_params();

// The commands a freshly attached target gets after "Fetch.enable" and "Target.setAutoAttach", in
// the order they are written; "Runtime.runIfWaitingForDebugger" is always last. `type` is compared
// exactly with "page" and "iframe"; `as_page` makes it "page".
std::vector<std::pair<std::string, json::Value>> child_target_commands(std::string_view type, bool capture,
                                                                       bool as_page);

// Prepares an attached target and lets it run (see the file comment); sets `adopted`'s ready flag at
// the end. No failure is reported.
boost::asio::awaitable<void> attach_child_target(std::string session_id, std::string type,
                                                 std::shared_ptr<cdp::CdpConnection> connection,
                                                 std::shared_ptr<const BrowserSettings> settings,
                                                 bool capture, bool as_page,
                                                 std::shared_ptr<PageState> adopted);

// "Fetch.requestPaused" of the page `state` (see the file comment).
void handle_request_paused(PageLoop& loop, PageState& state, const cdp::CdpEvent& event);

// "Fetch.authRequired" of the page `state` (see the file comment).
void handle_auth_required(PageLoop& loop, PageState& state, const cdp::CdpEvent& event);

// Whether a challenge gets the test's credentials: a server's (not a proxy's) Basic or Digest
// challenge from a host of the authentication's list.
bool auth_applies(const BrowserSettings& settings, std::string_view source, std::string_view scheme,
                  std::string_view host);

// The request's headers with Accept-Language set to `locale`, when the request has that header and
// it differs; none otherwise (no header is added).
std::optional<json::Value> accept_language_override(const json::Value& headers, std::string_view locale);

}  // namespace tav::runner::page
