#include "runner/page/close_target.h"

#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "base/async/blocking.h"
#include "base/async/timeout.h"
#include "base/json/value.h"
#include "base/log/output.h"
#include "runner/page/test_context.h"

namespace tav::runner::page {
namespace {

namespace asio = boost::asio;

spdlog::logger& page_log() {
  static spdlog::logger& log = tav::log::logger("tav_runner::page");
  return log;
}

spdlog::logger& desktop_log() {
  static spdlog::logger& log = tav::log::logger("tav_runner::desktop");
  return log;
}

}  // namespace

asio::awaitable<void> close_run_target(OpenedContext& opened) {
  auto& context = *opened.context;
  const auto& connection = context.connection();
  const std::string& id = context.browser_context_id();
  std::vector<std::shared_ptr<Page>> pages;
  if (opened.pages) pages = opened.pages->lock()->pages;
  context.closed.store(true);
  connection->unroute_context(id);
  if (opened.files) {
    for (const auto& guid : unfinished_download_guids(*opened.files)) {
      json::Value params{{"guid", guid}, {"browserContextId", id}};
      (void)co_await cdp::send_command(connection, std::nullopt, "Browser.cancelDownload", std::move(params));
    }
  }
  // Every close goes out at once and the wait for them is bounded: a page whose script holds its
  // renderer (a loop, a console flood) keeps the browser seconds from answering, and the run has
  // ended by then. The browser finishes the close on its own.
  std::vector<cdp::CdpCommand> closing;
  closing.reserve(pages.size() + 1);
  for (const auto& page : pages) {
    if (page->state->closed.load()) continue;
    closing.push_back({.method = "Target.closeTarget", .params = {{"targetId", page->target_id}}});
  }
  closing.push_back({.method = "Target.disposeBrowserContext", .params = {{"browserContextId", id}}});
  auto sent = cdp::send_commands(connection, std::nullopt, std::move(closing));
  if (!co_await async::with_timeout(std::move(sent), kBrowserCloseLimit)) {
    page_log().debug("the browser had not closed the run's pages within {} s; it goes on closing them",
                     kBrowserCloseLimit.count());
  }
  if (context.event_loop) context.event_loop->cancel();
  if (auto files = opened.files) {
    // The file work runs off the runtime's threads: removing a large directory can take a while.
    auto tidy = [files] {
      keep_downloads(*files);
      remove_run_dir(files->dir());
      return true;
    };
    (void)co_await async::run_blocking(std::move(tidy));
  }
}

asio::awaitable<DesktopClosing> close_run_target(std::shared_ptr<desktop::client::WorkerClient> worker) {
  // A named request: g++ 12 destroys a temporary built inside the co_await expression twice.
  desktop::protocol::Op close_request = desktop::protocol::op::Close{};
  auto answer =
      co_await desktop::client::worker_request_timed(worker, std::move(close_request), kDesktopCloseLimit);
  DesktopClosing closing;
  if (answer) {
    auto watched = json::read_value<desktop::protocol::Watched>(answer.value());
    closing.interruptions =
        watched ? std::move(watched).value().interrupted : std::vector<desktop::protocol::Interruption>{};
    co_return closing;
  }
  const auto& error = answer.error();
  if (error.worker_failure() != nullptr || desktop::client::worker_is_running(*worker)) co_return closing;
  // The client's own text: the warning and the run's error each say once where it came from.
  const std::string text = *error.client_text();
  if (text.find("was ended") == std::string::npos) co_return closing;
  desktop_log().warn("desktop worker: {}", text);
  closing.error = "desktop: " + text + "; a new worker starts for the next run";
  co_return closing;
}

}  // namespace tav::runner::page
