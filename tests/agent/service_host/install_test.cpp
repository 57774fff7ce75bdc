/*
 * Runs install_service against a fake machine rooted in a temporary folder and compares its change
 * log, files, console output and error text with exact expectations. The helpers ahead of the
 * fixture take the machine as a parameter, so they serve both the fixture's machine and the fresh
 * ones built for the failing steps. full_options brings a machine into the state in which a run
 * takes the full set of steps, and full_changes gives the log of such a run, from which tests
 * derive others by dropping an entry or taking a prefix. Time comes from a manual clock that the
 * installer's waits advance, so waiting limits are compared as exact durations.
 */
#include "agent/service_host/install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fakes/fake_machine.h"
#include "testing/temp_dir.h"

namespace tav::agent::service_host {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::read_file;
using ::testing::StartsWith;
using testing::toml_path_text;
using testing::write_file;

// Starts with tve_ because the installer refuses a token without that prefix.
constexpr std::string_view kToken = "tve_0123456789";

// A fresh machine with the agent's executable, a token in the environment and two accounts.
void prepare(platform::FakeMachine& machine) {
  // The content serves as a marker: the copy tests read it back from the installed path to tell
  // which executable was put there.
  write_file(machine.executable, "new agent");
  // A test of the console prompt has to erase this variable first, because the installer takes the
  // token from it without asking.
  machine.environment_variables["TAVOLIN_ENROLLMENT_TOKEN"] = std::string(kToken);
  machine.accounts["WS\\tester"] = {.domain = "WS", .password = "pw", .admin = false};
  // Keyed without its domain, so the bare name given as an option resolves, while messages show
  // the full form WS\boss.
  machine.accounts["boss"] = {.domain = "WS", .password = "pw", .admin = true};
}

// Spells the folder and file name out instead of asking the installer, so a changed install
// location makes these tests fail.
fs::path installed_at(platform::FakeMachine& machine) {
  return machine.program_files_dir() / "Tavolin" / "tavolin-agent.exe";
}

// A service installed earlier and running.
void add_running_service(platform::FakeMachine& machine) {
  platform::ServiceConfig old;
  old.name = "tavolin-agent";
  // The display name and the command line differ from what the installer writes, so there is
  // something for the reconfiguration to change.
  old.display_name = "old";
  old.command_line = "old service";
  // The running state is what makes the installer stop the service first. The log of a full run
  // therefore opens with the control entry.
  machine.service = platform::FakeMachine::Service{.config = old, .state = platform::ServiceState::Running};
}

// Options that take every step: a desktop user with autologon over a running service.
InstallOptions full_options(platform::FakeMachine& machine) {
  // Must equal the password prepare gives this account: the installer tries a logon with it before
  // changing anything. Because it is set, the password is not prompted for.
  machine.environment_variables["TAVOLIN_DESKTOP_PASSWORD"] = "pw";
  // Gives the step that removes the plain Winlogon password something to remove.
  machine.winlogon["DefaultPassword"] = "plain";
  add_running_service(machine);
  // The options alone do not make a full run; the machine changed above must be the one passed to
  // install_service. Writing this call as an argument of install_service works, since arguments
  // are evaluated before the call begins.
  return InstallOptions{.server_url = "https://tavolin.example",
                        .desktop_user = "WS\\tester",
                        .desktop_apps = "excel.exe",
                        .autologon = true};
}

// Positions matter here: the table of failing steps counts entries from the front, so adding or
// moving one shifts its counts. Copied and written files do not appear in this log and are checked
// on disk.
std::vector<std::string> full_changes(platform::FakeMachine& machine) {
  // The path is quoted because Windows would otherwise split the command line at a space in it;
  // the argument stands outside the quotes.
  const std::string command = "\"" + installed_at(machine).string() + "\" service";
  // In the protect entry, P cuts off rights inherited from the parent folder, and the two entries
  // give SYSTEM (SY) and the built-in administrators (BA) full access that files and folders
  // inside inherit. AutoAdminLogon follows the secret and the two names it relies on, so a run
  // that fails at one of those has not switched autologon on.
  return {"control 1 to service tavolin-agent",
          "protect " + machine.data_dir().string() + ": D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
          "store LSA secret DefaultPassword",
          "delete Winlogon DefaultPassword",
          "set Winlogon DefaultUserName = tester",
          "set Winlogon DefaultDomainName = WS",
          "set Winlogon AutoAdminLogon = 1",
          "reconfigure service tavolin-agent \"Tavolin Agent\" type 0x10 start 2 error control 1: " + command,
          "describe service: " + std::string(kServiceDescription),
          "service recovery: restart after 10000 ms, 30000 ms, 60000 ms; reset after 86400 s",
          "service recovery on error exits: on",
          "start service tavolin-agent"};
}

// Gives each test its own prepared machine, folder and clock. Several tests install more than once
// on that machine, so its change log, output and files add up within a test.
class Install : public ::testing::Test {
 protected:
  Install() : machine_(temp_.path()) {
    // No test moves the clock by hand, so the time it shows at the end of a test is the sum of the
    // installer's waits.
    clock_.advance_on_blocking_sleep();
    prepare(machine_);
  }

  fs::path installed() { return installed_at(machine_); }
  fs::path data() { return machine_.data_dir(); }
  std::string toml() { return read_file(data() / "agent.toml"); }
  // The qualification here and in the two methods below is needed: inside the class the bare name
  // finds the member, which hides the free function.
  void add_running_service() { service_host::add_running_service(machine_); }
  InstallOptions full_options() { return service_host::full_options(machine_); }
  std::vector<std::string> full_changes() { return service_host::full_changes(machine_); }

  // Must stay declared before machine_: members are constructed in the order of their declaration,
  // and machine_ is built from this folder's path.
  testing::TempDir temp_{"install"};
  platform::FakeMachine machine_;
  // The installer's waits move it on.
  time::ManualClock clock_{time::Timestamp()};
};

TEST_F(Install, TakesEveryStepInOrderAndSaysWhereEverythingIs) {
  ASSERT_TRUE(install_service(full_options(), machine_, clock_));

  // Compares the whole log in order, so an extra, missing or moved change fails the test.
  EXPECT_THAT(machine_.changes(), ElementsAreArray(full_changes()));
  EXPECT_EQ(read_file(installed()), "new agent");
  EXPECT_EQ(read_file(data() / "enrollment-token"), kToken);
  // A backslash starts an escape in a TOML basic string, so it is doubled in the file: WS\tester
  // becomes WS\\tester there, which takes four backslashes in this literal.
  EXPECT_EQ(toml(),
            "# Tavolin Agent (docs/operations.md §11); written by tavolin-agent install.\n"
            "server_url = \"https://tavolin.example\"\n"
            "enrollment_token_file = \"" +
                toml_path_text(data() / "enrollment-token") +
                "\"\n"
                "desktop_user = \"WS\\\\tester\"\n"
                "desktop_apps = [\"excel.exe\"]\n");
  EXPECT_EQ(machine_.lsa_secret, "pw");
  EXPECT_FALSE(machine_.winlogon.contains("DefaultPassword"));
  EXPECT_EQ(machine_.service->state, platform::ServiceState::Running);
  EXPECT_TRUE(machine_.service->recovery_on_error_exit);
  // Spelled out in full because full_changes uses kServiceDescription itself and would follow any
  // edit of that constant.
  EXPECT_EQ(machine_.service->description,
            "Runs Tavolin tests: browser tests in headless Chromium, desktop tests in the runner account's "
            "session.");
  // Progress and notices go to the error stream, and the closing summary to standard output; both
  // are compared whole.
  EXPECT_EQ(machine_.err(),
            "stopping tavolin-agent…\n"
            "autologon: WS\\tester is logged on at boot (the password is an LSA secret)\n");
  EXPECT_EQ(machine_.out(), "installed " + installed().string() + " as the service tavolin-agent\n" +
                                "config and state: " + data().string() +
                                " (SYSTEM and Administrators only)\n" +
                                "logs: " + (data() / "logs" / "agent.log").string() + "\n");
  // The password was taken from the environment: nothing was asked.
  EXPECT_EQ(machine_.echo_offs(), 0);
}

// A service control manager that does not know the setting at all (wine's) gets a service that
// restarts after crashes, started, and a warning; any other refusal of it still ends the install.
TEST_F(Install, AManagerWithoutRecoveryOnErrorExitsGetsAStartedServiceAndAWarning) {
  machine_.knows_recovery_on_error_exit = false;
  ASSERT_TRUE(install_service(full_options(), machine_, clock_));

  auto changes = full_changes();
  // Erases by value, so this text must match the entry in full_changes exactly; otherwise nothing
  // is removed and the comparison fails. The start entry after it stays, which shows that the run
  // went on.
  std::erase(changes, "service recovery on error exits: on");
  EXPECT_THAT(machine_.changes(), ElementsAreArray(changes));
  EXPECT_EQ(machine_.service->state, platform::ServiceState::Running);
  EXPECT_FALSE(machine_.service->recovery_on_error_exit);
  EXPECT_THAT(machine_.err(), HasSubstr("warning: this service control manager does not apply the recovery "
                                        "actions of tavolin-agent to error exits, only to crashes\n"));
}

// Each step that fails ends the installation with its own message and with what the steps before
// it changed; nothing after it happens.
TEST_F(Install, AFailingStepSaysWhichOneFailedAndWhatWasAlreadyDone) {
  // One failing step, under the name the fake machine knows it by, and what the run leaves behind.
  struct Case {
    std::string step;
    std::string message;       // the start of the error
    std::string already_done;  // what the error lists as kept ("" when nothing)
    std::size_t changes;       // how many of the full run's changes happened
  };
  // The lists of finished work grow from one string to the next, in the order of the steps. This
  // part stands alone because the protect case needs it without the later files.
  const std::string copied = "copied the executable to " + installed().string();
  const std::string prepared =
      "stopped the service tavolin-agent; created " + installed().parent_path().string() + "; " + copied +
      "; created " + data().string() + "; protected " + data().string() + "; wrote " +
      (data() / "enrollment-token").string() + "; wrote " + (data() / "agent.toml").string();
  // The autologon-by-install file precedes the secret: when storing the secret fails, the error
  // already lists that file as written.
  const std::string autologon = prepared + "; wrote " + (data() / "autologon-by-install").string() +
                                "; stored the desktop user's password as the LSA secret DefaultPassword"
                                "; removed the Winlogon DefaultPassword";
  const std::string winlogon = autologon +
                               "; set Winlogon DefaultUserName; set Winlogon DefaultDomainName; set Winlogon "
                               "AutoAdminLogon; reconfigured the service tavolin-agent";
  // The first six cases fail before the service is stopped, so they list nothing and count 0. The
  // counts cover the change log and not files: the lsa case lists a copied executable and written
  // files, yet counts 2, the stop and the protection. In the recovery flag case the restart
  // actions are already logged, hence 10, but the error does not list them, because that step is
  // reported as done once the flag is set as well.
  const std::vector<Case> cases = {
      {"elevation", "run install from an elevated prompt (Run as administrator)", "", 0},
      {"lookup", "account WS\\tester: boom", "", 0},
      {"logon", "logging WS\\tester on failed: boom", "", 0},
      {"token groups", "the groups of WS\\tester: boom", "", 0},
      {"connect", "the service control manager: boom", "", 0},
      {"query status", "the state of the service tavolin-agent: boom", "", 0},
      {"executable", "the path of this program: boom",
       "stopped the service tavolin-agent; created " + installed().parent_path().string(), 1},
      {"protect", "boom",
       "stopped the service tavolin-agent; created " + installed().parent_path().string() + "; " + copied +
           "; created " + data().string(),
       1},
      {"lsa", "boom", prepared + "; wrote " + (data() / "autologon-by-install").string(), 2},
      {"winlogon DefaultUserName", "registry DefaultUserName: boom", autologon, 4},
      {"winlogon DefaultDomainName", "registry DefaultDomainName: boom",
       autologon + "; set Winlogon DefaultUserName", 5},
      {"winlogon AutoAdminLogon", "registry AutoAdminLogon: boom",
       autologon + "; set Winlogon DefaultUserName; set Winlogon DefaultDomainName", 6},
      {"change config", "reconfiguring the service tavolin-agent: boom",
       autologon +
           "; set Winlogon DefaultUserName; set Winlogon DefaultDomainName; set Winlogon AutoAdminLogon",
       7},
      {"describe", "describing the service tavolin-agent: boom", winlogon, 8},
      {"recovery", "the recovery actions of tavolin-agent: boom", winlogon + "; described it", 9},
      {"recovery flag", "the recovery actions of tavolin-agent: boom", winlogon + "; described it", 10},
      {"start", "starting the service tavolin-agent: boom",
       winlogon + "; described it; set its recovery actions", 11},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.step);
    // A fresh machine for each case, at the place the messages above name.
    fs::remove_all(temp_.path());
    fs::create_directory(temp_.path());
    platform::FakeMachine machine(temp_.path());
    prepare(machine);
    // Qualified so that this case's machine is set up; the fixture's member of the same name would
    // change machine_ instead.
    auto options = service_host::full_options(machine);
    // Set after the preparation, so the failure meets the installer's own call. The text reappears
    // in the messages except for elevation, which has a fixed sentence.
    machine.fail(each.step, "boom");
    auto result = install_service(options, machine, clock_);
    // A failed ASSERT leaves the whole test function, so the cases after it would not run.
    ASSERT_FALSE(result);
    // With nothing done the error is the bare message. Otherwise the list follows in parentheses,
    // as in "the path of this program: boom (already done, and kept: stopped the service
    // tavolin-agent; created …; install again completes the work)".
    const std::string expected = each.already_done.empty()
                                     ? each.message
                                     : each.message + " (already done, and kept: " + each.already_done +
                                           "; install again completes the work)";
    EXPECT_EQ(result.error().text(), expected);
    const auto all = service_host::full_changes(machine);
    // Comparing with an exact prefix also proves that nothing ran after the failure: the start
    // case expects 11 of the 12 entries, all but the start itself. The cast is there because
    // iterator offsets are signed.
    EXPECT_THAT(machine.changes(),
                ElementsAreArray(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(each.changes)));
  }
}

TEST_F(Install, RefusesBadOptionsBeforeChangingAnything) {
  struct Case {
    InstallOptions options;
    std::string message;
  };
  // The first case shows that the scheme is matched in lower case. The last names the account as
  // WS\boss though the option said boss, so the message uses the resolved name.
  const std::vector<Case> cases = {
      {{.server_url = "HTTPS://tavolin.example"}, "--server-url must be an http(s) URL"},
      {{.server_url = ""}, "--server-url must be an http(s) URL"},
      {{.server_url = "https://tavolin.example", .autologon = true},
       "--autologon logs on the --desktop-user"},
      {{.server_url = "https://tavolin.example", .desktop_user = "nobody", .desktop_apps = "a"},
       "account nobody: No mapping between account names and security IDs was done. (os error 1332)"},
      {{.server_url = "https://tavolin.example", .desktop_user = "boss", .desktop_apps = "a"},
       "WS\\boss is an administrator: desktop tests need an account without administrator rights, since code "
       "on its "
       "desktop could elevate and read the runner's token (--allow-admin-desktop-user accepts it on "
       "development "
       "machines, and the runner then receives no secret values)"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.message);
    auto result = install_service(each.options, machine_, clock_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), each.message);
  }
  // Switched off after the loop, so that the refusals above come from the options and not from
  // missing elevation.
  machine_.elevated = false;
  auto refused = install_service({.server_url = "https://tavolin.example"}, machine_, clock_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "run install from an elevated prompt (Run as administrator)");
  // Checked once for all the refusals above, which share this machine. The folders need their own
  // checks because creating them is not logged.
  EXPECT_THAT(machine_.changes(), IsEmpty());
  EXPECT_FALSE(fs::exists(installed().parent_path()));
  EXPECT_FALSE(fs::exists(data()));
}

TEST_F(Install, APlainHttpUrlAndAFreshMachineGiveANewStartedService) {
  ASSERT_TRUE(install_service({.server_url = "http://tavolin.test:8080"}, machine_, clock_));
  const auto changes = machine_.changes();
  // Six entries instead of the twelve of a full run: no stop, no five autologon entries, and a
  // create in place of the reconfiguration. An ASSERT, because the indexes below would be out of
  // range in a shorter log.
  ASSERT_EQ(changes.size(), 6u);
  EXPECT_THAT(changes[1], StartsWith("create service tavolin-agent \"Tavolin Agent\" type 0x10 start 2"));
  EXPECT_EQ(changes[5], "start service tavolin-agent");
  EXPECT_EQ(machine_.err(), "");
  EXPECT_THAT(toml(), HasSubstr("server_url = \"http://tavolin.test:8080\"\n"));
}

TEST_F(Install, ADesktopUserWithoutAppsFailsAfterTheCopyAndTheTokenAndASecondRunCompletes) {
  for (const char* apps : {"", " , ,"}) {
    InstallOptions options{.server_url = "https://tavolin.example", .desktop_user = "WS\\tester"};
    // The first round leaves the option unset; the second passes a list in which nothing remains
    // once it is split and trimmed.
    if (*apps != '\0') options.desktop_apps = apps;
    auto result = install_service(options, machine_, clock_);
    ASSERT_FALSE(result);
    EXPECT_THAT(
        result.error().text(),
        StartsWith("--desktop-user needs --desktop-apps: the apps desktop tests may start (`tavolin-agent "
                   "desktop apps`), or \"*\" (already done, and kept: "));
    EXPECT_TRUE(fs::exists(installed()));
    EXPECT_TRUE(fs::exists(data() / "enrollment-token"));
    // The missing file matters for the next run: an existing agent.toml is kept unless --force is
    // given, so a half-made one would stay in place.
    EXPECT_FALSE(fs::exists(data() / "agent.toml"));
  }
  auto completed = install_service({.server_url = "https://tavolin.example",
                                    .desktop_user = "WS\\tester",
                                    .desktop_apps = "excel.exe, notepad.exe,,"},
                                   machine_, clock_);
  ASSERT_TRUE(completed) << completed.error().text();
  // Entries are trimmed and empty ones dropped, so "excel.exe, notepad.exe,," gives two apps.
  EXPECT_THAT(toml(), HasSubstr("desktop_apps = [\"excel.exe\", \"notepad.exe\"]\n"));
  EXPECT_THAT(machine_.out(),
              HasSubstr("desktop tests run while WS\\tester is logged on at the console (or use "
                        "--autologon)\n"));
}

TEST_F(Install, WritesTheOptionalKeysInTheirOrder) {
  // explore_desktop needs both explore and a desktop user, and boss needs
  // allow_admin_desktop_user, so these options depend on one another.
  ASSERT_TRUE(install_service({.server_url = "https://tavolin.example",
                               .desktop_user = "boss",
                               .desktop_apps = "*",
                               .allow_admin_desktop_user = true,
                               .explore = true,
                               .explore_desktop = true,
                               .no_live_view = true,
                               .ca_cert = fs::path("C:\\certs\\ca.pem"),
                               .client_cert = fs::path("c.pem"),
                               .client_key = fs::path("k.pem")},
                              machine_, clock_));
  // An exact comparison, so the order of the keys and the comments between them count too. The
  // desktop user is written as it was given, boss, while the notice on the error stream says
  // WS\boss.
  EXPECT_EQ(toml(),
            "# Tavolin Agent (docs/operations.md §11); written by tavolin-agent install.\n"
            "server_url = \"https://tavolin.example\"\n"
            "enrollment_token_file = \"" +
                toml_path_text(data() / "enrollment-token") +
                "\"\n"
                "ca_cert = \"C:\\\\certs\\\\ca.pem\"\n"
                "client_cert = \"c.pem\"\n"
                "client_key = \"k.pem\"\n"
                "explore = true\n"
                "# Nobody sees this runner's screens live (docs/tests.md §7.1).\n"
                "live_view = false\n"
                "desktop_user = \"boss\"\n"
                "desktop_apps = [\"*\"]\n"
                "# An administrator's desktop: this runner receives no secret values.\n"
                "allow_admin_desktop_user = true\n"
                "# Explores desktop apps: an untrusted desktop, which runs no desktop tests with secrets.\n"
                "explore_desktop = true\n");
  EXPECT_EQ(
      machine_.err(),
      "WS\\boss is an administrator (--allow-admin-desktop-user): this runner receives no secret values\n");
}

TEST_F(Install, ExploringTheDesktopWithoutExploreFailsTheConfigurationCheckAndKeepsTheFile) {
  auto result = install_service({.server_url = "https://tavolin.example",
                                 .desktop_user = "WS\\tester",
                                 .desktop_apps = "a",
                                 .explore_desktop = true},
                                machine_, clock_);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().text(), StartsWith("explore_desktop needs explore = true and desktop_user"));
  // The check comes after the write, so the rejected file stays on disk. A later run with
  // corrected options keeps an existing file unless it is forced.
  EXPECT_THAT(toml(), HasSubstr("explore_desktop = true\n"));
}

TEST_F(Install, TheTokenComesFromTheFileTrimmedOrTheEnvironmentUnchangedOrThePrompt) {
  // The environment still holds the token from prepare, so this also shows that the file takes
  // precedence. Blanks and the line ending around the token are removed.
  write_file(temp_.path() / "token.txt", "  tve_from_file\r\n");
  ASSERT_TRUE(install_service(
      {.server_url = "https://tavolin.example", .enrollment_token_file = temp_.path() / "token.txt"},
      machine_, clock_));
  EXPECT_EQ(read_file(data() / "enrollment-token"), "tve_from_file");

  // The trailing space must survive: a value from the environment is used as it is.
  machine_.environment_variables["TAVOLIN_ENROLLMENT_TOKEN"] = "tve_env ";
  ASSERT_TRUE(install_service({.server_url = "https://tavolin.example"}, machine_, clock_));
  EXPECT_EQ(read_file(data() / "enrollment-token"), "tve_env ");

  machine_.environment_variables.erase("TAVOLIN_ENROLLMENT_TOKEN");
  // The line ending that comes with a typed line is not part of the token.
  machine_.input_lines.push_back("tve_typed\r\n");
  ASSERT_TRUE(install_service({.server_url = "https://tavolin.example"}, machine_, clock_));
  EXPECT_EQ(read_file(data() / "enrollment-token"), "tve_typed");
  EXPECT_THAT(machine_.err(), HasSubstr("Enrollment token (tve_…): \n"));
  // The counts cover all runs so far: the two before took the token from a file and the
  // environment and did not touch the echo.
  EXPECT_EQ(machine_.echo_offs(), 1);
  EXPECT_EQ(machine_.echo_restores(), 1);

  // Without a console nothing is prompted.
  machine_.input_is_console = false;
  machine_.input_lines.push_back("tve_piped");
  // The error stream keeps the output of earlier runs, prompt included, so just the part added
  // after this point is examined.
  const std::string before = machine_.err();
  ASSERT_TRUE(install_service({.server_url = "https://tavolin.example"}, machine_, clock_));
  EXPECT_EQ(read_file(data() / "enrollment-token"), "tve_piped");
  EXPECT_THAT(machine_.err().substr(before.size()),
              EndsWith("keeping " + (data() / "agent.toml").string() + " (--force replaces it)\n"));
  EXPECT_THAT(machine_.err().substr(before.size()), Not(HasSubstr("Enrollment token")));
}

TEST_F(Install, ATokenWithoutThePrefixIsRefused) {
  // "tve" lacks the underscore, and a variable that is set but empty is refused with the same
  // message.
  for (const char* token : {"tve", "abcd_1234", ""}) {
    machine_.environment_variables["TAVOLIN_ENROLLMENT_TOKEN"] = token;
    auto result = install_service({.server_url = "https://tavolin.example"}, machine_, clock_);
    ASSERT_FALSE(result);
    // The token is looked at after earlier steps have run, so the error goes on with the list of
    // what they did.
    EXPECT_THAT(result.error().text(), StartsWith("an enrollment token starts with tve_ (already done"));
  }
  EXPECT_FALSE(fs::exists(data() / "enrollment-token"));
}

TEST_F(Install, AnEnrolledRunnerIsAskedForNoTokenAndItsConfigIsKeptUnlessForced) {
  // This file marks the runner as enrolled. An empty JSON object is enough, and with it the run
  // succeeds although no token is on offer.
  write_file(data() / "state.json", "{}");
  write_file(data() / "enrollment-token", "tve_old");
  machine_.environment_variables.erase("TAVOLIN_ENROLLMENT_TOKEN");
  ASSERT_TRUE(install_service({.server_url = "https://one.example"}, machine_, clock_));
  EXPECT_EQ(read_file(data() / "enrollment-token"), "tve_old");
  // The new configuration still names the token file, even though this run did not write it.
  EXPECT_THAT(toml(), HasSubstr("enrollment_token_file = "));
  EXPECT_EQ(machine_.echo_offs(), 0);

  ASSERT_TRUE(install_service({.server_url = "https://two.example"}, machine_, clock_));
  // The second run succeeds but leaves the first address in place; a different option alone does
  // not rewrite the file.
  EXPECT_THAT(toml(), HasSubstr("https://one.example"));
  EXPECT_THAT(machine_.err(),
              HasSubstr("keeping " + (data() / "agent.toml").string() + " (--force replaces it)\n"));

  ASSERT_TRUE(install_service({.server_url = "https://two.example", .force = true}, machine_, clock_));
  EXPECT_THAT(toml(), HasSubstr("https://two.example"));
}

TEST_F(Install, FromTheInstalledExecutableNothingIsCopied) {
  ASSERT_TRUE(install_service({.server_url = "https://tavolin.example"}, machine_, clock_));
  // The old location gets different content before the switch, so a copy taken from there would
  // show in the installed file.
  write_file(machine_.executable, "newer agent");
  machine_.executable = installed();
  ASSERT_TRUE(install_service({.server_url = "https://tavolin.example"}, machine_, clock_));
  EXPECT_EQ(read_file(installed()), "new agent");
}

TEST_F(Install, ACopyThatKeepsFailingIsTriedFortyTimes) {
  // A folder at the file's own path makes each attempt to copy fail.
  fs::create_directories(installed());  // a folder where the executable goes
  auto result = install_service({.server_url = "https://tavolin.example"}, machine_, clock_);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().text(), StartsWith("copying to " + installed().string() + ": "));
  // Forty attempts have 39 pauses of 250 ms between them, 9750 ms in all: there is no pause after
  // the last one.
  EXPECT_EQ(clock_.monotonic_now() - time::MonotonicInstant(), std::chrono::milliseconds(39 * 250));
}

TEST_F(Install, AStopThatTakesLongerThanThirtySecondsIsNotWaitedFor) {
  add_running_service();
  // With -1 the fake service does not reach the stopped state, however often it is queried.
  machine_.service->queries_until_stopped = -1;
  auto result = install_service({.server_url = "https://tavolin.example"}, machine_, clock_);
  // The service never stopped, so starting it again fails; the waiting itself did not.
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().text(),
              StartsWith("starting the service tavolin-agent: An instance of the service"));
  // Sixty waits of 500 ms make the full 30 seconds, after which the run goes on with the later
  // steps.
  EXPECT_EQ(clock_.monotonic_now() - time::MonotonicInstant(), std::chrono::milliseconds(60 * 500));
}

TEST_F(Install, AWrongAutologonPasswordFailsAtTheLogonBeforeAnythingChanges) {
  // No password variable is set here, so this line answers the prompt; the account's password is
  // "pw".
  machine_.input_lines.push_back("wrong");
  auto result = install_service({.server_url = "https://tavolin.example",
                                 .desktop_user = "WS\\tester",
                                 .desktop_apps = "a",
                                 .autologon = true},
                                machine_, clock_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "logging WS\\tester on failed: The user name or password is incorrect. (os error 1326)");
  // The prompt is the whole error output: there is no message about stopping a service, since the
  // logon is tried before the other steps.
  EXPECT_EQ(machine_.err(), "Password of WS\\tester (for its autologon): \n");
  EXPECT_THAT(machine_.changes(), IsEmpty());
  EXPECT_FALSE(fs::exists(installed()));
}

// The echo is switched back on whatever happens to the read.
TEST_F(Install, TheConsoleEchoIsRestoredWhenTheReadFails) {
  // Without the variable and without a token file the token has to come from the console, which is
  // the read that fails here.
  machine_.environment_variables.erase("TAVOLIN_ENROLLMENT_TOKEN");
  machine_.fail("read line", "The operation was canceled by the user. (os error 1223)");
  auto result = install_service({.server_url = "https://tavolin.example"}, machine_, clock_);
  ASSERT_FALSE(result);
  // Matches just the start, because the list of steps already done can follow.
  EXPECT_THAT(result.error().text(),
              StartsWith("the enrollment token: The operation was canceled by the user. (os error 1223)"));
  // One switch off and one restore: a failed read must not leave the console without echo.
  EXPECT_EQ(machine_.echo_offs(), 1);
  EXPECT_EQ(machine_.echo_restores(), 1);
}

}  // namespace
}  // namespace tav::agent::service_host
