/*
 * Starts and adopts apps in a job, ends that job, and checks what the cleanup state remembers of
 * it. Starting or adopting notes the app's name, and ending the current job notes the other
 * processes it stopped; the state hands both lists out later. Trouble with the job itself becomes
 * a warning line, while the app goes on running. The last test covers processes tracked without a
 * job, which are identified by id and start time together.
 */
#include "desktop/cleanup/app_jobs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fakes/fake_app_jobs.h"
#include "platform/fakes/fake_processes.h"

namespace tav::desktop::cleanup {
namespace {

using platform::SessionProcess;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The tests act through services_ and then look at the fakes and state_ behind it.
class AppJobsTest : public ::testing::Test {
 protected:
  void add(std::string name, std::string path, std::uint32_t pid, std::int64_t started = 1000) {
    processes_.add(
        1,
        SessionProcess{.name = std::move(name), .path = std::move(path), .started_ms = started, .pid = pid});
  }

  platform::FakeAppJobs jobs_;
  platform::FakeProcessTable processes_{1};
  CleanupState state_;
  std::vector<std::string> lines_;
  // Declared last because members are built in order of declaration and this one is made from
  // those above.
  JobServices services_{jobs_, processes_, state_,
                        [this](const std::string& line) { lines_.push_back(line); }};
};

TEST_F(AppJobsTest, ClosingTheAppRecordsWhatItsJobStoppedButTheAppItself) {
  add("app.exe", "C:\\Apps\\app.exe", 10);
  add("helper.exe", "C:\\Apps\\helper.exe", 11);
  add("app.exe", "C:\\APPS\\APP.EXE", 12);  // another process of the app's executable
  add("viewer.exe", "C:\\Apps\\viewer.exe", 13);
  // The app gets id 10 and its job holds five processes. Id 14 has no entry in the process table,
  // which is why it is reported with a question mark for its name.
  jobs_.next_start(10, {10, 11, 12, 13, 14});
  const auto pid = start_app_in_job(services_, {.program = "C:\\Apps\\app.exe"});
  ASSERT_TRUE(pid);
  EXPECT_EQ(pid.value(), 10u);
  // The kept path differs in case from both listed ones. Process 10 and process 12, which runs the
  // same executable, are left out of the report all the same.
  end_current_job(services_, KeptProcess{10, "c:\\apps\\app.exe"});
  EXPECT_THAT(state_.take_ended_by_jobs(), ElementsAre("helper.exe (11)", "viewer.exe (13)", "? (14)"));
  EXPECT_THAT(state_.take_started_app_names(), ElementsAre("app.exe"));
  EXPECT_FALSE(jobs_.has_job());
  EXPECT_THAT(lines_, IsEmpty());
}

TEST_F(AppJobsTest, StartingASecondAppEndsTheFirstsJobSilently) {
  jobs_.next_start(10, {10, 11});
  ASSERT_TRUE(start_app_in_job(services_, {.program = "C:\\Apps\\first.exe"}));
  jobs_.next_start(20, {20});
  // The forward slash matters: the noted name is still just the part after it.
  ASSERT_TRUE(start_app_in_job(services_, {.program = "D:/second.exe"}));
  EXPECT_EQ(jobs_.finished().size(), 1u);
  // Process 11 went down with the first job, yet it is not reported, because a new start replaced
  // the job instead of closing the app.
  EXPECT_THAT(state_.take_ended_by_jobs(), IsEmpty());
  EXPECT_THAT(state_.take_started_app_names(), ElementsAre("first.exe", "second.exe"));
}

TEST_F(AppJobsTest, AnAppWithoutAJobRunsWithAWarning) {
  // The third argument is the reason why there is no job. The start itself succeeds and the id is
  // still returned.
  jobs_.next_start(10, {}, "Access is denied. (os error 5)");
  ASSERT_TRUE(start_app_in_job(services_, {.program = "C:\\Apps\\app.exe"}));
  EXPECT_THAT(lines_,
              ElementsAre("cleanup: the app (pid 10) runs without a job: Access is denied. (os error 5)"));
  end_current_job(services_, std::nullopt);  // nothing to end
  EXPECT_TRUE(jobs_.finished().empty());

  jobs_.fail_start("The system cannot find the file specified. (os error 2)");
  const auto failed = start_app_in_job(services_, {.program = "C:\\Apps\\missing.exe"});
  EXPECT_EQ(failed.error().text(), "The system cannot find the file specified. (os error 2)");
  // The name of an app that failed to start is noted too.
  EXPECT_THAT(state_.take_started_app_names(), ElementsAre("app.exe", "missing.exe"));
}

TEST_F(AppJobsTest, AdoptingNotesTheProcessName) {
  add("Calc.exe", "C:\\Apps\\calc.exe", 30);
  adopt_into_job(services_, 30);
  EXPECT_TRUE(jobs_.has_job());
  // The noted name is spelled as in the process list, not as in the path.
  EXPECT_THAT(state_.take_started_app_names(), ElementsAre("Calc.exe"));
  jobs_.refuse_adoption("Access is denied. (os error 5)");
  adopt_into_job(services_, 31);
  EXPECT_THAT(lines_,
              ElementsAre("cleanup: the app (pid 31) runs without a job: Access is denied. (os error 5)"));
}

// Closing an app used to end whatever process had the app's id by then; a process that reused
// the id after the app had ended was hit.
TEST_F(AppJobsTest, ALaunchedProcessIsNeverEndedThroughAReusedId) {
  add("app.exe", "C:\\Apps\\app.exe", 40, 1000);
  const LaunchedProcess launched = note_launched_process(processes_, 40);
  EXPECT_EQ(launched.started_ms, 1000);
  // The app ends; a new process gets its id.
  ASSERT_THAT(processes_.end_processes(processes_.list_session_processes(1), std::chrono::seconds(0)).ended,
              ElementsAre("app.exe (40)"));
  add("word.exe", "C:\\Office\\word.exe", 40, 5000);
  // The id still matches, but the start is 5000 instead of 1000, so this is another process. It
  // counts neither as ended nor as failed.
  const auto ended = end_launched_process(processes_, launched);
  EXPECT_THAT(ended.ended, IsEmpty());
  EXPECT_THAT(ended.failed, IsEmpty());
  EXPECT_EQ(processes_.list_session_processes(1).size(), 1u);

  // The same process, still running, is ended.
  const LaunchedProcess word = note_launched_process(processes_, 40);
  EXPECT_THAT(end_launched_process(processes_, word).ended, ElementsAre("word.exe (40)"));
  // A process gone before it was noted has no start to compare and is never ended.
  EXPECT_EQ(note_launched_process(processes_, 41).started_ms, platform::kUnknownStart);
}

}  // namespace
}  // namespace tav::desktop::cleanup
