// The scripted fakes behave as the system's facilities do where callers depend on it: a reused
// process id is never ended, refusals come back as failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fakes/fake_processes.h"

namespace tav::platform {
namespace {

using ::testing::ElementsAre;

TEST(FakeProcessTable, EndsListedProcessesButNeverAReusedId) {
  FakeProcessTable table(3);
  table.add(3, SessionProcess{.name = "left.exe", .started_ms = 100, .pid = 10});
  table.add(3, SessionProcess{.name = "reused.exe", .started_ms = 200, .pid = 11});
  table.add(3, SessionProcess{.name = "held.exe", .started_ms = 300, .pid = 12});
  table.add(4, SessionProcess{.name = "other.exe", .started_ms = 400, .pid = 13});
  table.refuse_end(12, "Access is denied. (os error 5)");

  auto listed = table.list_session_processes(3);
  ASSERT_EQ(listed.size(), 3u);
  listed[1].started_ms = 150;  // the listing is older than the process now holding id 11
  listed.push_back(SessionProcess{.name = "gone.exe", .started_ms = 50, .pid = 99});
  const auto result = table.end_processes(listed, std::chrono::seconds(3));

  EXPECT_THAT(result.ended, ElementsAre("left.exe (10)", "gone.exe (99)"));
  EXPECT_THAT(result.failed, ElementsAre("held.exe (12) does not end: Access is denied. (os error 5)"));
  EXPECT_THAT(table.ended_pids(), ElementsAre(10u));
  EXPECT_EQ(table.list_session_processes(3).size(), 2u);
}

}  // namespace
}  // namespace tav::platform
