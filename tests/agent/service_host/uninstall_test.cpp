#include "agent/service_host/uninstall.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agent/service_host/install.h"
#include "platform/fakes/fake_machine.h"
#include "testing/temp_dir.h"

namespace tav::agent::service_host {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using testing::read_file;
using ::testing::StartsWith;
using testing::write_file;

class Uninstall : public ::testing::Test {
 protected:
  Uninstall() : machine_(temp_.path()) {
    clock_.advance_on_blocking_sleep();
    write_file(machine_.executable, "agent");
    machine_.environment_variables["TAVOLIN_ENROLLMENT_TOKEN"] = "tve_0123";
    machine_.environment_variables["TAVOLIN_DESKTOP_PASSWORD"] = "pw";
    machine_.accounts["WS\\tester"] = {.domain = "WS", .password = "pw", .admin = false};
  }

  // An installation with the autologon of the desktop user, whose service runs.
  void install_with_autologon() {
    ASSERT_TRUE(install_service({.server_url = "https://tavolin.example",
                                 .desktop_user = "WS\\tester",
                                 .desktop_apps = "a",
                                 .autologon = true},
                                machine_, clock_));
    ASSERT_EQ(machine_.winlogon["AutoAdminLogon"], "1");
    ASSERT_TRUE(machine_.lsa_secret);
    changes_before_ = machine_.changes().size();
    out_before_ = machine_.out().size();
  }

  std::vector<std::string> new_changes() const {
    const auto all = machine_.changes();
    return {all.begin() + static_cast<std::ptrdiff_t>(changes_before_), all.end()};
  }
  std::string new_out() const { return machine_.out().substr(out_before_); }

  fs::path installed() { return machine_.program_files_dir() / "Tavolin" / "tavolin-agent.exe"; }
  fs::path data() { return machine_.data_dir(); }

  testing::TempDir temp_{"uninstall"};
  platform::FakeMachine machine_;
  // The installer's waits move it on.
  time::ManualClock clock_{time::Timestamp()};
  std::size_t changes_before_ = 0;
  std::size_t out_before_ = 0;
};

TEST_F(Uninstall, RemovesTheServiceTheExecutableAndTheAutologonAndKeepsTheData) {
  install_with_autologon();
  ASSERT_TRUE(uninstall_service(false, machine_, clock_));
  EXPECT_THAT(new_changes(),
              ElementsAre("control 1 to service tavolin-agent", "delete service tavolin-agent",
                          "set Winlogon AutoAdminLogon = 0", "delete LSA secret DefaultPassword"));
  EXPECT_EQ(new_out(),
            "removed the service tavolin-agent\n"
            "autologon is off\n"
            "kept " +
                data().string() + " (--purge removes the enrollment, config and logs)\n");
  EXPECT_FALSE(fs::exists(installed()));
  EXPECT_FALSE(fs::exists(installed().parent_path()));
  EXPECT_TRUE(fs::exists(data() / "agent.toml"));
  // The user's name and domain stay: only the automatic logon is off.
  EXPECT_EQ(machine_.winlogon["DefaultUserName"], "tester");
  EXPECT_FALSE(machine_.lsa_secret);

  // A later install finds the enrolment and asks for no token.
  write_file(data() / "state.json", "{}");
  machine_.environment_variables.erase("TAVOLIN_ENROLLMENT_TOKEN");
  ASSERT_TRUE(install_service({.server_url = "https://tavolin.example"}, machine_, clock_));
  EXPECT_EQ(machine_.echo_offs(), 0);
}

TEST_F(Uninstall, WithPurgeTheDataDirectoryGoesToo) {
  install_with_autologon();
  ASSERT_TRUE(uninstall_service(true, machine_, clock_));
  EXPECT_FALSE(fs::exists(data()));
  EXPECT_TRUE(new_out().ends_with("removed " + data().string() + "\n"));

  // With nothing left, purging fails after the service and the executable steps.
  auto again = uninstall_service(true, machine_, clock_);
  ASSERT_FALSE(again);
  // The system's own words for a missing folder differ from one system to another.
  EXPECT_THAT(again.error().text(), StartsWith(data().string() + ": "));
  EXPECT_THAT(again.error().text(), EndsWith(" (os error 2)"));
  EXPECT_TRUE(new_out().ends_with("the service tavolin-agent is not installed\n"));
}

TEST_F(Uninstall, WithoutElevationNothingChanges) {
  install_with_autologon();
  machine_.elevated = false;
  auto result = uninstall_service(true, machine_, clock_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "run uninstall from an elevated prompt (Run as administrator)");
  EXPECT_THAT(new_changes(), IsEmpty());
  EXPECT_TRUE(fs::exists(installed()));
}

TEST_F(Uninstall, WithoutTheServiceTheOtherStepsStillRun) {
  write_file(data() / "agent.toml", "server_url = \"https://x\"\n# desktop_user = \"old\"\n");
  ASSERT_TRUE(uninstall_service(false, machine_, clock_));
  // Even a commented desktop user counts: autologon goes off.
  EXPECT_EQ(machine_.out(),
            "the service tavolin-agent is not installed\n"
            "autologon is off\n"
            "kept " +
                data().string() + " (--purge removes the enrollment, config and logs)\n");
}

TEST_F(Uninstall, FromTheInstalledExecutableItIsKept) {
  install_with_autologon();
  machine_.executable = installed();
  ASSERT_TRUE(uninstall_service(false, machine_, clock_));
  EXPECT_TRUE(fs::exists(installed()));
  EXPECT_FALSE(machine_.service);
}

TEST_F(Uninstall, KeepAutologonLeavesTheAutologonAlone) {
  install_with_autologon();
  machine_.environment_variables["TAVOLIN_KEEP_AUTOLOGON"] = "";
  ASSERT_TRUE(uninstall_service(false, machine_, clock_));
  EXPECT_EQ(machine_.winlogon["AutoAdminLogon"], "1");
  EXPECT_TRUE(machine_.lsa_secret);
  EXPECT_EQ(new_out().find("autologon"), std::string::npos);
}

TEST_F(Uninstall, AConfigWithoutADesktopUserLeavesAutologonUntouched) {
  ASSERT_TRUE(install_service({.server_url = "https://tavolin.example"}, machine_, clock_));
  machine_.winlogon["AutoAdminLogon"] = "1";  // set by someone else
  ASSERT_TRUE(uninstall_service(false, machine_, clock_));
  EXPECT_EQ(machine_.winlogon["AutoAdminLogon"], "1");
  EXPECT_EQ(machine_.out().find("autologon"), std::string::npos);
}

// The autologon that install set up is turned off even when agent.toml no longer names the desktop
// user (edited by hand, or replaced with --force): the password must not stay behind as a secret.
TEST_F(Uninstall, AutologonSetByInstallIsTurnedOffWhateverAgentTomlSaysNow) {
  install_with_autologon();
  ASSERT_TRUE(install_service({.server_url = "https://tavolin.example", .force = true}, machine_, clock_));
  ASSERT_EQ(read_file(data() / "agent.toml").find("desktop_user"), std::string::npos);
  ASSERT_TRUE(uninstall_service(false, machine_, clock_));
  EXPECT_EQ(machine_.winlogon["AutoAdminLogon"], "0");
  EXPECT_FALSE(machine_.lsa_secret);
  EXPECT_FALSE(fs::exists(data() / "autologon-by-install"));
}

TEST_F(Uninstall, AFailingStepEndsTheUninstallation) {
  struct Case {
    std::string step;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"connect", "the service control manager: boom"},
      {"query status", "the state of the service tavolin-agent: boom"},
      {"delete service", "deleting the service tavolin-agent: boom"},
      {"executable", "the path of this program: boom"},
      {"winlogon AutoAdminLogon", "registry AutoAdminLogon: boom"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.step);
    fs::remove_all(temp_.path());
    fs::create_directory(temp_.path());
    platform::FakeMachine machine(temp_.path());
    write_file(machine.executable, "agent");
    machine.environment_variables = machine_.environment_variables;
    machine.accounts = machine_.accounts;
    ASSERT_TRUE(install_service({.server_url = "https://tavolin.example",
                                 .desktop_user = "WS\\tester",
                                 .desktop_apps = "a",
                                 .autologon = true},
                                machine, clock_));
    machine.fail(each.step, "boom");
    auto result = uninstall_service(true, machine, clock_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), each.message);
    EXPECT_TRUE(fs::exists(machine.data_dir()));
  }
}

}  // namespace
}  // namespace tav::agent::service_host
