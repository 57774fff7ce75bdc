// A desktop monitor's run on the service's road, over the real engines and the fake worker: the
// desktop is held, the worker started in the user's session and prepared, the app admitted, the
// desktop cleaned before and after, and the result carries both cleanups' notes.
#include "agent/engines/engines_fixture.h"
#include "agent/service/monitor_runs.h"
#include "agent/service/service_shared.h"

namespace tav::agent::engines {
namespace {

using engines_testing::EnginesTest;

TEST_F(EnginesTest, DesktopMonitorRunsOnTheFakeWorker) {
  worker_script(engines_testing::kNotepadWorker);
  EnginesSettings settings = user_settings();
  settings.desktop_apps = {"Notepad"};
  const auto built = engines(settings);
  recover_markers(*built);
  auto shared =
      std::make_shared<service::ServiceShared>("00000000-0000-0000-0000-000000000001", built, 2, clock_);

  runner::run::RunInput input;
  input.name = "Notes";
  input.monitor = "notes";
  input.desktop.emplace();
  input.desktop->app = "NOTEPAD";
  input.script = "app.step('type');\nprint('typed');\n";
  // No step evidence: the fake worker answers screenshots with null.
  input.evidence = spec::EvidenceMode::Off;
  wire::RunRef holder;
  holder.kind = wire::RunKind::Monitor;
  holder.name = "notes";
  const runner::run::RunOptions options;
  auto outcome = runtime_.run(service::run_monitor_test(*shared, holder, input, options, 5s));
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(outcome.value().has_value());
  const runner::api::RunResult& result = *outcome.value();
  EXPECT_EQ(result.result, runner::api::RunOutcome::Passed) << result.message.value_or("");
  const std::string closed = "closed 1 window: Untitled - Notepad";
  EXPECT_NE(
      result.output.value_or("").find("desktop cleanup before the run: " + closed + "; " + closed + "\n"),
      std::string::npos)
      << result.output.value_or("");
  EXPECT_NE(result.output.value_or("").find("typed\n"), std::string::npos);
  EXPECT_NE(result.output.value_or("").find("desktop cleanup after the run: " + closed + "\n"),
            std::string::npos);
  const std::string requests = worker_requests();
  EXPECT_NE(requests.find("\"op\":\"start_app\",\"app\":\"notepad\""), std::string::npos) << requests;
  EXPECT_EQ(built->desktop_holder(), std::nullopt);
  EXPECT_EQ(built->desktop_status().app_names, (std::vector<std::string>{"Notepad", "notepad"}));
  markers_written(*built);
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "desktop-run.json"));
}

}  // namespace
}  // namespace tav::agent::engines
