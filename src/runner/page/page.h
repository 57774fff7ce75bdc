// One browser page of a run: the handle through which page-level code sends DevTools commands on
// the page's session. The run's page list holds every page by a shared reference for the whole run
// (a closed page stays in it), and operations take the page by reference.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.h"
#include "runner/api/step_error.h"
#include "runner/cdp/connection.h"
#include "runner/page/page_state.h"

namespace tav::runner::page {

struct FrameTree;  // runner/page/frames.h

// The page's last frame tree snapshot.
struct FramesCache {
  std::shared_ptr<const FrameTree> tree;
};

struct Page {
  // The DevTools session attached to the page's target; every command of the page is sent on it.
  std::string session_id;
  // The page's target id, which is also the id of its main frame.
  std::string target_id;
  std::shared_ptr<cdp::CdpConnection> connection;
  std::shared_ptr<PageState> state;
  // Shared by every copy of the handle, like the state.
  std::shared_ptr<FramesCache> frames_cache = std::make_shared<FramesCache>();
};

// A failed DevTools command as a step error: "browser: " and the failure's text.
api::StepError browser_error(const cdp::CdpError& error);

// Sends `method` with `params` on the page's session and gives the answer's result object
// unchanged. A failure of the command (the connection closed, or the browser answered with an
// error) is the error "browser: <failure>". `page` must outlive the wait.
boost::asio::awaitable<api::StepResult<json::Value>> page_call(const Page& page, std::string method,
                                                               json::Value params);

}  // namespace tav::runner::page
