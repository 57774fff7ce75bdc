// The browser context of one test run: its own cookies, permissions, downloads and guard proxy
// inside the shared browser, with its first page attached and prepared.
//
// `open_test_context` builds it; `close_test_context` ends it in order (downloads cancelled, pages
// closed, context disposed, finished downloads kept, the run's directory removed). From the moment
// the browser has made the context, a guard (`TestContext`) owns it: a run that fails or is given up
// at any later point (its caller bounds the open by 15 s and drops it then) still has the context
// unrouted and disposed in the background, so no test's cookies outlive its run.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async/cancellation_token.h"
#include "base/error.h"
#include "runner/api/evidence_text.h"
#include "runner/api/run_gate.h"
#include "runner/capture/capture_log.h"
#include "runner/cdp/connection.h"
#include "runner/cdp/event_channel.h"
#include "runner/page/event_log.h"
#include "runner/page/page.h"
#include "runner/page/run_files.h"
#include "runner/page/run_pages.h"
#include "runner/page/session_setup.h"

namespace tav::runner::page {

// A started guard proxy: where it listens ("127.0.0.1:<port>"), and what keeps it running (the
// proxy stops when the last copy of `keep` goes).
struct GuardProxyHandle {
  std::string local_address;
  std::shared_ptr<void> keep;
};
// Starts a guard proxy for the shared allowed-host list; fails with the I/O failure of binding.
using BindGuardProxy =
    std::function<Result<GuardProxyHandle>(std::shared_ptr<const std::vector<std::string>>)>;

// What a run's context needs of the browser.
struct ContextBrowser {
  std::shared_ptr<cdp::CdpConnection> connection;
  std::filesystem::path files_root;  // the runs' private directories go under it
  BindGuardProxy bind_guard_proxy;
};

// The case's bounds that the context applies.
struct ContextBounds {
  std::uint64_t pages = 1;  // pages open at once; 0 counts as 1
  std::uint64_t download_bytes = 0;
  std::uint64_t downloads = DownloadBounds{}.count;
  std::uint64_t download_total = DownloadBounds{}.total;
};

// The guard of one browser context. Dropped without `close_test_context`, it stops the page event
// loop, unroutes the context and has the browser dispose it, without waiting.
class TestContext {
 public:
  TestContext(std::string browser_context_id, GuardProxyHandle guard_proxy,
              std::shared_ptr<cdp::CdpConnection> connection);
  TestContext(const TestContext&) = delete;
  TestContext& operator=(const TestContext&) = delete;
  ~TestContext();

  const std::string& browser_context_id() const { return browser_context_id_; }
  const std::shared_ptr<cdp::CdpConnection>& connection() const { return connection_; }

  // Set once the orderly close has begun; the drop does nothing then.
  std::atomic<bool> closed{false};

 private:
  std::string browser_context_id_;
  GuardProxyHandle guard_proxy_;
  std::shared_ptr<cdp::CdpConnection> connection_;

 public:
  std::shared_ptr<RunFiles> files;
  std::optional<async::CancellationToken> event_loop;  // cancelling it stops the page event loop
};

// What an open context gives the run.
struct OpenedContext {
  std::unique_ptr<TestContext> context;
  std::shared_ptr<Page> page;  // the run's current page; page 0 at first
  std::shared_ptr<RunPages> pages;
  std::shared_ptr<PageEvents> events;
  std::optional<cdp::EventSender> event_sender;  // into the context's event channel
  std::shared_ptr<RunFiles> files;
  SessionSettings::Viewport viewport;
  std::shared_ptr<const api::RunGate> gate;
  // The joined-page count when the run last brought its current page to the front.
  std::uint64_t seen_pages = 0;
};

// The parameters of "Browser.setPermission" that the context sends, in order: the three grantable
// permissions are granted when the test lists them (exact names), everything else denied.
std::vector<std::pair<std::string, bool>> context_permissions(const std::vector<std::string>& requested);

// Opens the run's context (see the file comment); its pages mask `secrets` in the texts they cut.
// Fails with a text for the run: "browser: …", "guard proxy: …", "the run's directory: …".
boost::asio::awaitable<Result<OpenedContext>> open_test_context(
    SessionSettings settings, std::vector<std::string> allowed_hosts,
    std::optional<std::filesystem::path> keep_downloads_to, std::shared_ptr<capture::Capture> capture,
    ContextBrowser browser, std::shared_ptr<const api::RunGate> gate, ContextBounds bounds,
    api::SecretMask secrets = {});

// Ends the run's context in order; never fails (answers are ignored, file failures logged).
boost::asio::awaitable<void> close_test_context(OpenedContext& opened);

}  // namespace tav::runner::page
