#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/service/monitor_upload.h"
#include "agent/service/result_outbox.h"
#include "base/async/task_set.h"
#include "service_fixture.h"
#include "testing/eventually.h"

namespace tav::agent::service {
namespace {

using service_testing::at;
using service_testing::ServiceTest;
using ::testing::HasSubstr;

runner::api::RunResult monitor_result(time::Timestamp started, std::size_t evidence = 0) {
  runner::api::RunResult result;
  result.run_id = Uuid::new_v7();
  result.test = "home";
  result.monitor = "home";
  result.started_at = started;
  if (evidence > 0) {
    runner::api::Evidence part;
    part.part = "shot.png";
    part.media_type = "image/png";
    part.bytes.assign(evidence, 'p');
    result.evidence.push_back(std::move(part));
  }
  return result;
}

TEST(ResultOutboxLimits, ExpiresAtADayTrimsEvidenceFromTheOldestAndBatchesByCountAndBytes) {
  const auto now = at("2026-01-02T00:00:00Z");
  ResultOutbox outbox;
  const runner::api::RunResult day_old = monitor_result(now - std::chrono::seconds(86'400));
  const runner::api::RunResult almost = monitor_result(now - std::chrono::seconds(86'399));
  outbox.push(day_old, day_old.started_at);
  outbox.push(almost, almost.started_at);
  EXPECT_EQ(outbox.expire(now), 1u);
  EXPECT_EQ(outbox.size(), 1u);

  // 70,000,000 bytes of evidence: the oldest lose theirs until at most 67,108,864 remain.
  ResultOutbox heavy;
  std::vector<runner::api::RunResult> pushed;
  for (int index = 0; index < 7; ++index) {
    pushed.push_back(monitor_result(now, 10'000'000));
    heavy.push(pushed.back(), now);
  }
  const auto batch = heavy.take_batch(20, 1'000'000'000);
  std::uint64_t total = 0;
  for (const auto& result : batch) total += spool::evidence_bytes(result);
  EXPECT_EQ(total, 60'000'000u);
  EXPECT_TRUE(batch.front().evidence.empty());
  // A batch stops before the result that would take it past 8,388,608 bytes; the first goes alone.
  EXPECT_EQ(heavy.take_batch(20, kUploadBatchBytes).size(), 1u);  // the stripped one: the next would pass it
  heavy.remove(batch.front().run_id);
  EXPECT_EQ(heavy.take_batch(20, kUploadBatchBytes).size(), 1u);  // 10,000,000 bytes go alone
  ResultOutbox many;
  for (int index = 0; index < 30; ++index) many.push(monitor_result(now), now);
  EXPECT_EQ(many.take_batch(kUploadBatchResults, kUploadBatchBytes).size(), 20u);
}

// The count limit itself, apart from expiry: every result is fresh, and the 101st pushes out the
// oldest one.
TEST(ResultOutboxLimits, TheHundredAndFirstResultPushesOutTheOldest) {
  const auto now = at("2026-01-02T00:00:00Z");
  ResultOutbox outbox;
  std::vector<runner::api::RunResult> pushed;
  for (int index = 0; index < 101; ++index) {
    pushed.push_back(monitor_result(now));
    outbox.push(pushed.back(), now);
    EXPECT_EQ(outbox.dropped, index < 100 ? 0u : 1u);
  }
  EXPECT_EQ(outbox.size(), 100u);
  const auto first = outbox.take_batch(1, kUploadBatchBytes);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first.front().run_id, pushed[1].run_id);
}

class MonitorUploadTest : public ServiceTest {};

TEST_F(MonitorUploadTest, ARejectedEvidenceGoesOutAgainWithTheResultsPartOnly) {
  auto shared_state = shared();
  const runner::api::RunResult result = monitor_result(clock_->now(), 100);
  server_.serve_results([&](const std::string&, int earlier) -> std::optional<std::string> {
    if (earlier == 0) return R"("status":"rejected","reason":"evidence_invalid")";
    return std::nullopt;
  });
  queue_monitor_result(*shared_state, result);
  async::TaskSet tasks(agent_strand_);
  tasks.spawn("upload", upload_monitor_results(client(), "tvr_token", shared_state));
  ASSERT_TRUE(server_.wait_for("results", 2));
  tav::testing::eventually([&] { return !server_.stored().empty(); });
  EXPECT_EQ(server_.stored().at(result.run_id.to_string()), 1);
  const auto posts = server_.requests("results");
  EXPECT_EQ(testing::parse_results_post(posts.at(0)).parts.size(), 2u);
  const auto again = testing::parse_results_post(posts.at(1));
  ASSERT_EQ(again.parts.size(), 1u);
  EXPECT_EQ(again.parts[0].name, "results");
  EXPECT_THAT(logged(), HasSubstr("evidence rejected; resending the result without it run_id=" +
                                  result.run_id.to_string() + " reason=evidence_invalid"));
}

// A 413 for a lone result that has no evidence left is not answered by posting it again at once,
// for ever: the upload backs off as after any failed post.
TEST_F(MonitorUploadTest, A413ForAResultWithoutEvidenceBacksOff) {
  auto shared_state = shared();
  server_.on("results", testing::FakeReply{413, "too large"});
  queue_monitor_result(*shared_state, monitor_result(clock_->now(), 100));
  async::TaskSet tasks(agent_strand_);
  tasks.spawn("upload", upload_monitor_results(client(), "tvr_token", shared_state));
  tav::testing::eventually(
      [&] { return logged().find("posting results: the server refuses") != std::string::npos; });
  EXPECT_THAT(logged(),
              HasSubstr("posting results: the server refuses the result for its evidence (HTTP 413), but it "
                        "has none left queued=1"));
  // With its evidence and without it; a third post waits for the back-off.
  EXPECT_LE(server_.count("results"), 3u);
  auto queued = [](std::shared_ptr<ServiceShared> shared) -> boost::asio::awaitable<std::size_t> {
    co_return shared->outbox.size();
  };
  EXPECT_EQ(on_agent(queued(shared_state)).value(), 1u);
}

// The loop posts at most 20 results at once; a 413 for a batch makes it post one at a time until an
// answer comes, which brings back batches of 20.
TEST_F(MonitorUploadTest, PostsBatchesOfTwentyAndOneAtATimeAfterA413ForABatch) {
  auto shared_state = shared();
  server_.serve_results();
  server_.queue("results", testing::FakeReply{413, "too large"});
  for (int index = 0; index < 25; ++index) queue_monitor_result(*shared_state, monitor_result(clock_->now()));
  async::TaskSet tasks(agent_strand_);
  tasks.spawn("upload", upload_monitor_results(client(), "tvr_token", shared_state));
  tav::testing::eventually([&] { return server_.stored().size() >= 25; });
  ASSERT_EQ(server_.stored().size(), 25u);
  std::vector<std::size_t> sizes;
  for (const auto& post : server_.requests("results"))
    sizes.push_back(testing::parse_results_post(post).run_ids.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{20, 1, 20, 4}));
}

}  // namespace
}  // namespace tav::agent::service
