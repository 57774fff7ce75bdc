// `desktop reconnect` on a scripted session table.
#include <fstream>

#include "agent/engines/console_command.h"
#include "agent/engines/engines_fixture.h"

namespace tav::agent::engines {
namespace {

using engines_testing::EnginesTest;
using engines_testing::user_session;
using platform::SessionConnection;

// What one call of the command leaves behind. The number of pauses stands in for elapsed time, so
// a case can tell an immediate answer from one that was waited for.
struct Printed {
  int code = 0;
  std::string out;
  std::string err;
  int pauses = 0;
};

class ConsoleCommandTest : public EnginesTest {
 protected:
  Printed reconnect(std::optional<std::filesystem::path> config, std::optional<std::string> user) {
    Printed printed;
    ConsoleCommandIo io;
    io.out = [&](const std::string& line) { printed.out += line; };
    io.err = [&](const std::string& line) { printed.err += line; };
    // Pauses are counted and not slept, so the case that runs into the limit of 10 s finishes at
    // once.
    io.pause = [&](std::chrono::milliseconds) { ++printed.pauses; };
    printed.code = desktop_console_command(config, user, *platform_, io);
    return printed;
  }
};

TEST_F(ConsoleCommandTest, AnswersWithOneLineAndItsExitCode) {
  // `service` is the answer to the hand-off request and `service_moves` tells whether the session
  // then really moves; they are separate because a service can accept and still not deliver.
  // `tscon` is the outcome of the direct attempt.
  struct Case {
    std::vector<platform::SignedInSession> sessions;
    Result<void> service;
    bool service_moves;
    Result<void> tscon;
    Printed expected;
  };
  // The service is asked first. If it accepts, the command waits for the session and gives up with
  // code 1 after 20 pauses; it does not try tscon then. Only a failed request leads to the direct
  // attempt, which needs no pause. A session in state `Other` is refused, since only a
  // disconnected one can be taken.
  const Case cases[] = {
      {{user_session(3, SessionConnection::Active)},
       ok(),
       true,
       ok(),
       {0, "session 3 (HOST\\u) is already active\n", "", 0}},
      {{user_session(3, SessionConnection::Disconnected)},
       ok(),
       true,
       ok(),
       {0, "the service connected session 3 (HOST\\u) to the console\n", "", 1}},
      {{user_session(3, SessionConnection::Disconnected)},
       ok(),
       false,
       ok(),
       {1, "",
        "error: the service did not connect session 3 (HOST\\u) to the console within 10s; its log says "
        "why\n",
        20}},
      {{user_session(3, SessionConnection::Disconnected)},
       Error("the service is not running"),
       false,
       ok(),
       {0, "reconnected session 3 (HOST\\u) to the console\n", "", 0}},
      {{user_session(3, SessionConnection::Disconnected)},
       Error("the service is not running"),
       false,
       Error("Access is denied. (os error 5)"),
       {1, "",
        "error: Access is denied. (os error 5) (run from an elevated Administrator prompt or LocalSystem)\n",
        0}},
      {{}, ok(), false, ok(), {1, "", "error: no logged-on session found for u\n", 0}},
      {{user_session(3, SessionConnection::Other)},
       ok(),
       false,
       ok(),
       {1, "", "error: session 3 (HOST\\u) is in state Other, not disconnected\n", 0}},
  };
  for (const Case& each : cases) {
    // The cases have no names, so the expected text identifies the failing one.
    SCOPED_TRACE(each.expected.out + each.expected.err);
    // A new platform for each case keeps sessions and scripted outcomes of the previous one from
    // leaking in.
    platform_ = std::make_shared<platform::FakeDesktopPlatform>();
    platform_->set_sessions(each.sessions);
    platform_->push_tscon_outcome(each.tscon);
    platform_->set_tscon_activates(true);
    // A plain pointer: the platform keeps the callback, and a shared one would keep the platform.
    platform::FakeDesktopPlatform* fake = platform_.get();
    platform_->set_handoff_request(each.service, [fake, moves = each.service_moves] {
      // The result is dropped because the command judges the service by the state of the session,
      // not by what this call returns.
      if (moves) (void)fake->tscon_to_console(3);
    });
    // Blanks are no user: the file's desktop_user is taken.
    std::ofstream(temp_.path() / "agent.toml") << "desktop_user = \"u\"\n";
    const Printed printed = reconnect(temp_.path() / "agent.toml", "  ");
    EXPECT_EQ(printed.code, each.expected.code);
    EXPECT_EQ(printed.out, each.expected.out);
    EXPECT_EQ(printed.err, each.expected.err);
    EXPECT_EQ(printed.pauses, each.expected.pauses);
  }
}

TEST_F(ConsoleCommandTest, NoAccountEndsWithTwo) {
  const std::filesystem::path config = temp_.path() / "agent.toml";
  // The file is valid but names no account, which is a different failure from the unreadable file
  // further down. Both end with 2, while a reconnect that fails ends with 1.
  std::ofstream(config) << "concurrency = 2\n";
  const Printed unset = reconnect(config, std::nullopt);
  EXPECT_EQ(unset.code, 2);
  EXPECT_EQ(unset.err, "error: desktop_user is not set in " + config.string() + " (or pass --user)\n");
  const Printed missing = reconnect(temp_.path() / "missing.toml", std::nullopt);
  EXPECT_EQ(missing.code, 2);
  // Only the start and end are compared; the system's own wording for the missing file stands
  // between them.
  EXPECT_TRUE(missing.err.starts_with("error: reading " + (temp_.path() / "missing.toml").string() + ": "));
  EXPECT_TRUE(missing.err.ends_with(" (or pass --user)\n"));
}

TEST_F(ConsoleCommandTest, ThisSystemSaysThereIsNoConsoleSessionToTake) {
  ConsoleCommandIo io;
  std::string err;
  io.out = [](const std::string&) {};
  io.err = [&](const std::string& line) { err += line; };
  io.pause = [](std::chrono::milliseconds) {};
  // The real platform is used here, not the fake, so the answer depends on the machine that runs
  // the test.
  auto system = platform::system_desktop_platform();
  // On a system with sessions the command would work on real ones, so the test stops before
  // calling it.
  if (!system->no_sessions_reason()) GTEST_SKIP() << "this system has Windows sessions";
  // The account is passed directly, so no config file is needed and the code 1 comes from the
  // system; a missing account would give 2.
  EXPECT_EQ(desktop_console_command(std::nullopt, "u", *system, io), 1);
  EXPECT_EQ(err, "error: there is no console session to take on this system: it has no Windows sessions\n");
}

}  // namespace
}  // namespace tav::agent::engines
