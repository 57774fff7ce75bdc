/*
 * Sends a DevTools command on a page's session and turns an error answer into a step error marked
 * "browser: ".
 */
#include "runner/page/page.h"

namespace tav::runner::page {

api::StepError browser_error(const cdp::CdpError& error) {
  return api::StepError::error("browser: " + error.text());
}

// The body starts only when awaited, so `page` must still exist then.
boost::asio::awaitable<api::StepResult<json::Value>> page_call(const Page& page, std::string method,
                                                               json::Value params) {
  auto answer =
      co_await cdp::send_command(page.connection, page.session_id, std::move(method), std::move(params));
  if (!answer) co_return browser_error(answer.error());
  co_return std::move(answer).value();
}

}  // namespace tav::runner::page
