// A whole desktop test run against a worker process whose layers are the real adapters over the
// platform fakes: the run opens the app, types, presses a chord, clicks a point, fills an
// element, reads a table, takes a screenshot and closes the app.
#include <gtest/gtest.h>

#include "desktop/client/worker_client.h"
#include "runner/cdp/fake_peer.h"
#include "runner/run/run_test.h"

namespace tav::runner::run {
namespace {

using namespace std::chrono_literals;

TEST(DesktopWorkerRun, ADesktopTestRunsEndToEndOnTheWorkersLayers) {
  testing::FakePeer peer;
  auto started = peer.runtime().run(desktop::client::start_worker(TAV_FAKE_PLATFORM_WORKER, false, {}));
  ASSERT_TRUE(started.has_value() && started.value().has_value());
  RunInput test;
  test.name = "notes";
  test.desktop = spec::Desktop{.app = "notepad", .args = {}, .allow_hosts = {}};
  test.evidence = spec::EvidenceMode::Off;
  test.script = R"(
app.typeText('hello');
app.press('ctrl+s');
app.clickAt(20, 30);
app.fill({ role: 'edit' }, 'typed');
const table = app.readTable({ role: 'grid' });
app.assert(table.rows[1][1] === 'Globex', 'the second order is Globex: ' + JSON.stringify(table));
app.screenshot('after');
)";
  // The run takes its options by reference and ends on another thread: they outlive it here.
  const RunOptions options;
  auto running = peer.start(
      run_test(DesktopEngine{.worker = std::move(started.value()).value(), .bind_guard_proxy = nullptr}, test,
               options));
  if (running.wait_for(40s) != std::future_status::ready) {
    ADD_FAILURE() << "the run did not end";
    std::abort();
  }
  const api::RunResult result = running.get();
  EXPECT_EQ(result.result, api::RunOutcome::Passed) << result.message.value_or("");
}

}  // namespace
}  // namespace tav::runner::run
