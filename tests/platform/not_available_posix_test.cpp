// The Windows-only facilities on Linux: each one says so, and none pretends to have found anything.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/job.h"
#include "platform/machine.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "platform/worker_desktop.h"

namespace tav::platform {
namespace {

constexpr const char* kNotAvailable = "not available on this system";

TEST(NotAvailableHere, EveryWindowsFacilitySaysSo) {
  EXPECT_EQ(Job::create().error().text(), kNotAvailable);
  EXPECT_EQ(read_registry_text(RegistryRoot::LocalMachine, "Software", "").error().text(), kNotAvailable);
  EXPECT_EQ(query_service_state("tavolin-agent").error().text(), kNotAvailable);
  EXPECT_EQ(send_service_control("tavolin-agent", 128).error().text(), kNotAvailable);
  EXPECT_EQ(system_process_table().current_session().error().text(), kNotAvailable);
  EXPECT_EQ(system_worker_desktop().start_program("app.exe", {}, std::nullopt).error().text(), kNotAvailable);
  // The service entry and the installer need the whole machine: there is none to pretend with.
  EXPECT_EQ(system_machine(), nullptr);
}

TEST(NotAvailableHere, ListsAreEmptyAndNothingIsEnded) {
  EXPECT_FALSE(app_path_lookup("excel.exe"));
  EXPECT_THAT(system_worker_desktop().top_level_windows(), ::testing::IsEmpty());
  EXPECT_THAT(system_process_table().list_session_processes(1), ::testing::IsEmpty());
  const auto result = system_process_table().end_processes({SessionProcess{.name = "a.exe", .pid = 4}},
                                                           std::chrono::milliseconds(0));
  EXPECT_THAT(result.ended, ::testing::IsEmpty());
  EXPECT_THAT(result.failed, ::testing::ElementsAre("a.exe (4) does not end: not available on this system"));
}

}  // namespace
}  // namespace tav::platform
