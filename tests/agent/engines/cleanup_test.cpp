// The desktop cleanup, its markers and the bracket around a desktop run.
#include <fstream>
#include <variant>

#include "agent/engines/engines_fixture.h"
#include "agent/runs/desktop_run.h"

namespace tav::agent::engines {
namespace {

namespace asio = boost::asio;
using engines_testing::EnginesTest;
using engines_testing::user_session;
using platform::SessionConnection;

// A file that cannot be opened gives an empty string, so a comparison with the expected text fails
// visibly instead of the helper throwing.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

runner::run::RunInput desktop_input() {
  runner::run::RunInput input;
  input.name = "Notes";
  // The optional has to be filled before `app` is set through it; going through an empty one is
  // undefined.
  input.desktop.emplace();
  input.desktop->app = "notepad";
  return input;
}

TEST_F(EnginesTest, SilentWorkerFailsTheCleanupAndIsEnded) {
  worker_script("on clean hang\nrespond\n");
  EngineWaits waits = test_waits();
  // The scripted worker never answers `clean`, so only this limit ends the wait. The reason
  // checked below states it as 1 s, not as 0 s.
  waits.clean = 200ms;
  EnginesSettings settings = user_settings();
  const auto built = engines(settings, waits);
  auto worker = runtime_.run(built->ensure_worker());
  // A failed cleanup does not fail the start: a client still comes back, although the worker
  // behind it has been ended. The failure shows in the unclean reason and the status instead.
  ASSERT_TRUE(worker && worker.value());
  const auto client = worker.value().value();
  EXPECT_FALSE(desktop::client::worker_is_running(*client));
  const auto reason = built->desktop_unclean_reason();
  ASSERT_TRUE(reason.has_value());
  EXPECT_TRUE(
      reason->starts_with("the cleanup did not finish within 1 s (the worker did not answer clean for"))
      << *reason;
  EXPECT_EQ(built->desktop_status().message, "the desktop cleanup left it unclean: " + *reason);
  // Nothing stands between the colon and the semicolon because a cleanup without an answer has no
  // notes to list.
  EXPECT_NE(logged().find("desktop cleanup: ; not clean: the cleanup did not finish"), std::string::npos);
}

TEST_F(EnginesTest, CleanupWithNothingToDoLogsSo) {
  // An empty object is a valid report that names nothing closed, ended or left, so the desktop
  // counts as clean.
  worker_script("on clean {}\nrespond\n");
  const auto built = engines(user_settings());
  ASSERT_TRUE(runtime_.run(built->ensure_worker()).value());
  EXPECT_NE(logged().find("desktop cleanup: nothing to do ms="), std::string::npos);
  EXPECT_EQ(built->desktop_unclean_reason(), std::nullopt);
}

// An answer that is not a cleanup report used to count as an empty report, that is as a clean
// desktop, although nobody knows what the cleanup did.
TEST_F(EnginesTest, AnUnreadableReportLeavesTheDesktopUnclean) {
  // A JSON string is well-formed but is no report object. The worker still starts; only the
  // desktop is marked unclean.
  worker_script("on clean \"done\"\nrespond\n");
  const auto built = engines(user_settings());
  ASSERT_TRUE(runtime_.run(built->ensure_worker()).value());
  const auto reason = built->desktop_unclean_reason();
  ASSERT_TRUE(reason.has_value());
  EXPECT_TRUE(reason->starts_with("the cleanup report could not be read: ")) << *reason;
}

TEST_F(EnginesTest, CleanupReportsPromptsLeftoversAndForeignProcesses) {
  worker_script("on clean {\"left\":[\"a\",\"b\"],\"ended\":[\"x.exe (5)\"]}\nrespond\n");
  platform_->set_system_profile(true);
  // The first list holds prompts that were cancelled and the second those that would not end. The
  // first becomes a note, the second a reason for calling the desktop unclean.
  platform_->set_consent_prompts(
      {{"consent.exe (10)", "consent.exe (11)"}, {"consent.exe (13) does not end: access is denied"}});
  platform_->set_foreign_processes({"cmd.exe (12, HOST\\eve)"});
  const auto built = engines(user_settings());
  // The engines are passed as a parameter because a coroutine copies its parameters into its
  // frame, while a capture lives only as long as the lambda object.
  auto outcome = runtime_.run([](std::shared_ptr<RunnerEngines> engines) -> asio::awaitable<CleanupOutcome> {
    auto worker = co_await engines->launch_desktop_worker();
    co_return co_await engines->run_desktop_cleanup(worker.value(), 1000, /*after_run=*/true);
  }(built));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(
      outcome.value().notes,
      (std::vector<std::string>{"cancelled 2 UAC prompts (consent.exe (10), consent.exe (11); the program "
                                "that asked for elevation gets an error)",
                                "ended 1 process the run left: x.exe (5)"}));
  // All reasons are kept and joined with `; ` in a fixed order: the prompt, the worker's own
  // leftovers `a` and `b`, then the processes of other accounts.
  EXPECT_EQ(
      outcome.value().unclean,
      "the UAC prompt consent.exe (13) does not end: access is denied; a; b; processes of another account "
      "run in the session: cmd.exe (12, HOST\\eve); the cleanup ends only the desktop account's");
  // The 1000 given to the cleanup reaches the worker unchanged as `since_ms`. The closing brace
  // right after it shows that no `spare` member follows when no names were handed over.
  EXPECT_NE(worker_requests().find("\"op\":\"clean\",\"since_ms\":1000}"), std::string::npos)
      << worker_requests();
}

TEST_F(EnginesTest, BracketCleansBeforeAndAfterTheRunAndReportsBoth) {
  worker_script("on clean {\"closed\":[\"Untitled - Notepad\"]}\nrespond\n");
  const auto built = engines(user_settings());
  // The name given here has to travel through the engines into the worker's request, where the
  // last check of this test finds it under `spare`.
  recover_markers(*built, {"keepme.exe"});
  const std::filesystem::path marker = temp_.path() / "desktop-run.json";
  auto result = runtime_.run(runs::run_with_desktop_bracket(
      *built, desktop_input(),
      [&](runner::run::DesktopEngine,
          runner::run::RunInput input) -> asio::awaitable<runner::api::RunResult> {
        // This lambda takes the place of the real run. It returns the marker's text as the message
        // because the file exists only while the run lasts and could not be read afterwards.
        runner::api::RunResult result;
        result.test = input.name;
        result.output = "abc";
        // The run began: its marker names the sweep start.
        result.message = read_file(marker);
        co_return result;
      },
      *clock_));
  ASSERT_TRUE(result);
  ASSERT_TRUE(std::holds_alternative<runner::api::RunResult>(result.value()));
  const auto& outcome = std::get<runner::api::RunResult>(result.value());
  const std::string closed = "closed 1 window: Untitled - Notepad";
  // The script gives the same answer to each `clean`, so the window appears twice before the run,
  // joined by `; `, and once after it. The run's own output `abc` comes first and gets a newline
  // before the added lines.
  EXPECT_EQ(outcome.output, "abc\ndesktop cleanup before the run: " + closed + "; " + closed +
                                "\ndesktop cleanup after the run: " + closed + "\n");
  // This test sets no logon time, and the marker then leaves `logon_ms` out instead of writing a
  // zero.
  EXPECT_EQ(outcome.message, R"({"session":1,"since_ms":1767225600000})");
  markers_written(*built);
  EXPECT_FALSE(std::filesystem::exists(marker));
  // The start of the sweep must be gone from memory as well as from disk, or a later cleanup could
  // still reach back to this finished run.
  EXPECT_EQ(built->sweep_since(), std::nullopt);
  EXPECT_NE(worker_requests().find("\"spare\":[\"keepme.exe\"]"), std::string::npos);
}

TEST_F(EnginesTest, UncleanPreparationRefusesTheRun) {
  worker_script("on clean {\"left\":[\"notepad.exe (7) does not end\"]}\nrespond\n");
  const auto built = engines(user_settings());
  recover_markers(*built);
  // Set only inside the run's body, this flag shows whether the bracket ever entered it.
  bool ran = false;
  auto result = runtime_.run(runs::run_with_desktop_bracket(
      *built, desktop_input(),
      [&](runner::run::DesktopEngine, runner::run::RunInput) -> asio::awaitable<runner::api::RunResult> {
        ran = true;
        co_return runner::api::RunResult{};
      },
      *clock_));
  ASSERT_TRUE(result);
  // A refusal is still a successful call: the bracket returns an ordinary run result with the
  // outcome `Error`, so the caller gets a reason to report.
  ASSERT_TRUE(std::holds_alternative<runner::api::RunResult>(result.value()));
  const auto& outcome = std::get<runner::api::RunResult>(result.value());
  EXPECT_FALSE(ran);
  EXPECT_EQ(outcome.result, runner::api::RunOutcome::Error);
  EXPECT_EQ(outcome.message, "desktop: the desktop is not as a run needs it: notepad.exe (7) does not end");
  markers_written(*built);
  // The refused run must not leave a marker behind, since a later start would read it as a run
  // that was cut off.
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "desktop-run.json"));
}

TEST_F(EnginesTest, OwnSessionBracketRunsNoCleanup) {
  worker_script("respond\n");
  EnginesSettings settings;
  // In this mode the bracket sends no `clean` at all, which the worker's request log proves at the
  // end.
  settings.desktop_mode = OwnSession{};
  settings.desktop_apps = {"*"};
  const auto built = engines(settings);
  auto result = runtime_.run(runs::run_with_desktop_bracket(
      *built, desktop_input(),
      [](runner::run::DesktopEngine, runner::run::RunInput) -> asio::awaitable<runner::api::RunResult> {
        co_return runner::api::RunResult{};
      },
      *clock_));
  ASSERT_TRUE(result);
  ASSERT_TRUE(std::holds_alternative<runner::api::RunResult>(result.value()));
  const auto& outcome = std::get<runner::api::RunResult>(result.value());
  // The output stays unset; no empty cleanup lines are added to it.
  EXPECT_EQ(outcome.output, std::nullopt);
  EXPECT_EQ(worker_requests().find("\"op\":\"clean\""), std::string::npos);
}

TEST_F(EnginesTest, MarkersOfTheSameLogonAreRestoredOthersRemoved) {
  platform_->set_sessions({user_session(3, SessionConnection::Active)});
  platform_->set_logon_time(3, 500);
  struct Case {
    std::string run_marker;
    bool kept;
  };
  // The live logon is session 3 with logon time 500. A marker with 501 belongs to another logon of
  // the same session, so its sweep start no longer applies and the file goes.
  const Case cases[] = {
      {R"({"session":3,"logon_ms":500,"since_ms":42})", true},
      {R"({"session":3,"logon_ms":501,"since_ms":42})", false},
      {R"({"session":3,"since_ms":42})", false},  // a known logon never equals an unknown one
      {R"({"session":4,"logon_ms":500,"since_ms":42})", false},
      {R"({"logon_ms":500,"since_ms":42})", true},  // unreadable: left alone
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.run_marker);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // engines look for it.
    std::ofstream(temp_.path() / "desktop-run.json") << each.run_marker;
    // Fresh engines for each case act like a restarted agent that knows only what the marker file
    // says.
    const auto built = engines(user_settings());
    recover_markers(*built);
    EXPECT_EQ(std::filesystem::exists(temp_.path() / "desktop-run.json"), each.kept);
    // Kept on disk does not mean restored: the marker without a session stays where it is but
    // yields no sweep start. Hence 42 is expected only if the marker is kept and also names a
    // session.
    EXPECT_EQ(built->sweep_since(), each.kept && each.run_marker.find("session") != std::string::npos
                                        ? std::optional<std::uint64_t>(42)
                                        : std::nullopt);
  }
}

// The locked marker used to be written by a plain overwrite, which follows a link planted at its
// path and writes wherever the link points.
TEST_F(EnginesTest, LockedMarkerNeverWritesThroughALink) {
  const std::filesystem::path elsewhere = temp_.path() / "elsewhere.txt";
  // This text would be overwritten if the marker were written through the link.
  std::ofstream(elsewhere) << "keep me";
  std::filesystem::create_symlink(elsewhere, temp_.path() / "desktop-locked.json");
  const auto built = engines(user_settings());
  recover_markers(*built);
  platform_->set_sessions({user_session(3, SessionConnection::Active, platform::SessionLock::Locked)});
  platform_->set_logon_time(3, 500);
  assess(*built);
  markers_written(*built);
  EXPECT_EQ(read_file(elsewhere), "keep me");
  // The marker has to take the link's place as a file of its own; an untouched target alone would
  // also fit a write that never happened.
  EXPECT_FALSE(std::filesystem::is_symlink(temp_.path() / "desktop-locked.json"));
  EXPECT_EQ(read_file(temp_.path() / "desktop-locked.json"), R"({"session":3,"logon_ms":500})");
  // Active again: the record goes.
  platform_->set_sessions({user_session(3, SessionConnection::Active)});
  // A changed session table has no effect on the marker by itself; it takes another assessment to
  // drop the record.
  assess(*built);
  markers_written(*built);
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "desktop-locked.json"));
}

}  // namespace
}  // namespace tav::agent::engines
