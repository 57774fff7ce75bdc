// The service on a full disk: a file-size limit on the whole test program stands in for it (POSIX
// only), lifted when the disk has room again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/config/state_files.h"
#include "agent/service/service_loop.h"
#include "agent/spool/spool.h"
#include "service_fixture.h"
#include "testing/eventually.h"
#include "testing/file_size_limit.h"

namespace tav::agent::service {
namespace {

using service_testing::RunningService;
using service_testing::ServiceTest;
using std::chrono::seconds;
using testing::FakeReply;
using ::testing::HasSubstr;
using ::testing::Not;

class FullDiskTest : public ServiceTest {
 protected:
  // Runs that end with an evidence part too large for the full disk.
  void large_results() {
    runner::api::Evidence shot;
    shot.part = "shot.png";
    shot.media_type = "image/png";
    shot.bytes = std::string(50'000, 's');
    engines_->evidence = {shot};
  }

  // Moves the service's clock on until the server has seen `count` check-ins.
  bool checked_in(std::size_t count) {
    return tav::testing::eventually([&] {
      if (server_.count("checkin") >= count) return true;
      clock_->advance(seconds(60));
      return false;
    });
  }

  // The check-in bodies from the `first`-th on.
  std::vector<std::string> checkin_bodies(std::size_t first = 0) const {
    std::vector<std::string> bodies;
    const auto requests = server_.requests("checkin");
    for (std::size_t index = first; index < requests.size(); ++index) bodies.push_back(requests[index].body);
    return bodies;
  }
};

// A case result held in memory on a full disk stayed there after the disk had room again: a stop
// while the server held the posts named it lost after the grace, and none reached the server after
// the restart. Once the disk takes writes again it goes there: at the next check-in, or at the stop.
TEST_F(FullDiskTest, AResultHeldInMemoryGoesToTheDiskOnceItHasRoomAgain) {
  struct Row {
    const char* what;
    // A check-in comes between the disk's room and the stop.
    bool checkin_between;
  };
  const Row rows[] = {
      {"at the stop", false},
      {"at the next check-in", true},
  };
  const std::filesystem::path cases_folder = state_dir_.path() / "cases";
  large_results();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    log_.clear();
    std::filesystem::remove_all(cases_folder);
    ASSERT_TRUE(
        config::write_state_file(state_dir_.path(), config::State{server_.url(), "i-14", "tvr_token"}));
    // The server holds the results: it refuses each post.
    server_.on("results", FakeReply{503, "busy"});
    server_.on("checkin", FakeReply{200, R"({"next_checkin_s":3600})"});
    server_.on("cases/poll", FakeReply{200, R"({"cases":[],"cancel":[]})"});
    server_.queue("cases/poll", FakeReply{200, service_testing::one_case_poll_json(
                                                   "0190f1a2-0000-7000-8000-000000000014", 1)});
    const std::size_t posts_before = server_.count("results");
    const std::size_t checkins_before = server_.count("checkin");
    tav::testing::FileSizeLimit full(10'000);
    ASSERT_TRUE(full.active());
    RunningService service(runtime_.executor(), settings(), manual_context());
    // The result did not fit on the disk, and its post was refused.
    ASSERT_TRUE(server_.wait_for("results", posts_before + 1)) << logged();
    ASSERT_THAT(logged(), HasSubstr("; kept in memory until uploaded"));
    const auto posted = testing::parse_results_post(server_.requests("results").at(posts_before)).run_ids;
    ASSERT_EQ(posted.size(), 1u);
    const std::filesystem::path entry = cases_folder / posted[0] / "entry.json";
    EXPECT_FALSE(std::filesystem::exists(entry));

    full.lift();
    if (row.checkin_between) {
      ASSERT_TRUE(checked_in(checkins_before + 2)) << logged();
      EXPECT_TRUE(std::filesystem::exists(entry));
      // That check-in's report came after the write: nothing is held in memory any more.
      EXPECT_THAT(checkin_bodies(checkins_before + 1).front(), Not(HasSubstr("not kept on disk")));
    }
    service.stop();
    const std::string lines = logged();
    EXPECT_THAT(lines, HasSubstr("case results held in memory are on disk again results=1 left_in_memory=0"));
    EXPECT_THAT(lines, Not(HasSubstr("lost at the stop")));
    EXPECT_TRUE(std::filesystem::exists(entry));
    // The next start takes it up and posts it.
    const spool::Spool reopened = spool::open_spool(state_dir_.path());
    EXPECT_EQ(reopened.size(), 1u);
  }
  std::filesystem::remove_all(cases_folder);
}

// A full disk was said only while a result held in memory waited for its post: with a server that
// took the posts at once, every check-in of the full phase said "healthy". The reason stays until
// a spool write succeeds again.
TEST_F(FullDiskTest, TheCheckInSaysTheDiskIsFullUntilAWriteSucceedsAgain) {
  ASSERT_TRUE(config::write_state_file(state_dir_.path(), config::State{server_.url(), "i-15", "tvr_token"}));
  large_results();
  server_.serve_results();
  server_.on("checkin", FakeReply{200, R"({"next_checkin_s":3600})"});
  server_.on("cases/poll", FakeReply{200, R"({"cases":[],"cancel":[]})"});
  server_.queue("cases/poll", FakeReply{200, service_testing::one_case_poll_json(
                                                 "0190f1a2-0000-7000-8000-000000000015", 1)});
  tav::testing::FileSizeLimit full(10'000);
  ASSERT_TRUE(full.active());
  RunningService service(runtime_.executor(), settings(), manual_context());
  // The result that the disk did not take was posted and stored at once.
  ASSERT_TRUE(tav::testing::eventually([&] { return server_.stored().size() == 1; })) << logged();
  ASSERT_THAT(logged(), HasSubstr("; kept in memory until uploaded"));
  // Check-ins while the disk is still full.
  for (std::size_t checkin = 2; checkin <= 3; ++checkin) {
    ASSERT_TRUE(checked_in(checkin)) << logged();
    const std::string body = checkin_bodies().back();
    EXPECT_THAT(body, HasSubstr(R"("health":"degraded")"));
    EXPECT_THAT(body, HasSubstr("case results are not kept on disk (writing to "));
  }
  full.lift();
  service.stop();
}

// On a full disk at the enrolment the runner said "healthy" with an enrolment that only memory held,
// and its next start enrolled again as another runner. The check-in says so, and the state is
// written again at each check-in until it is saved.
TEST_F(FullDiskTest, AnEnrolmentThatTheDiskCannotKeepIsNamedAndSavedOnceItCan) {
  server_.on("enroll", FakeReply{200, R"({"token":"tvr_full","instance_id":"i-16"})"});
  server_.on("checkin", FakeReply{200, R"({"next_checkin_s":3600})"});
  server_.on("cases/poll", FakeReply{200, R"({"cases":[],"cancel":[]})"});
  tav::testing::FileSizeLimit full(0);
  ASSERT_TRUE(full.active());
  RunningService service(runtime_.executor(), settings(), manual_context());
  const std::string note =
      "the enrollment of instance i-16 is not saved to " + state_dir_.path().string() + ": ";
  for (std::size_t checkin = 1; checkin <= 2; ++checkin) {
    ASSERT_TRUE(checked_in(checkin)) << logged();
    const std::string body = checkin_bodies().back();
    EXPECT_THAT(body, HasSubstr(R"("health":"degraded")"));
    EXPECT_THAT(body, HasSubstr(note));
    EXPECT_THAT(body, HasSubstr("; the next start enrolls again"));
    const auto unsaved = config::read_state_file(state_dir_.path());
    ASSERT_TRUE(unsaved);
    EXPECT_FALSE(unsaved.value());
  }
  EXPECT_THAT(logged(), HasSubstr("saving the enrollment state to " + state_dir_.path().string() + ": "));

  full.lift();
  // The next check-in but one began after the disk had room again.
  ASSERT_TRUE(checked_in(server_.count("checkin") + 2)) << logged();
  const std::string body = checkin_bodies().back();
  EXPECT_THAT(body, HasSubstr(R"("health":"healthy")"));
  EXPECT_THAT(body, Not(HasSubstr("not saved")));
  const auto saved = config::read_state_file(state_dir_.path());
  ASSERT_TRUE(saved && saved.value());
  EXPECT_EQ(saved.value()->instance_id, "i-16");
  EXPECT_EQ(saved.value()->token, "tvr_full");
  EXPECT_THAT(logged(), HasSubstr("saved the enrollment state to " + state_dir_.path().string()));
  service.stop();
}

}  // namespace
}  // namespace tav::agent::service
