#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "agent/client/backoff.h"
#include "agent/config/state_files.h"
#include "agent/explore/service_exploration.h"
#include "agent/runs/run_input.h"
#include "agent/service/held_results.h"
#include "agent/service/monitor_runs.h"
#include "agent/service/monitor_schedule.h"
#include "agent/service/service_loop.h"
#include "agent/spool/spool.h"
#include "agent/wire/logged_text.h"
#include "agent/wire/runner_config.h"
#include "base/async/timeout.h"
#include "platform/fakes/fake_ese.h"
#include "platform/fakes/fake_usage_sources.h"
#include "runner/http/http_transport.h"
#include "service_fixture.h"
#include "testing/eventually.h"

namespace tav::agent::service {
namespace {

using service_testing::at;
using service_testing::RunningService;
using service_testing::ServiceTest;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::FakeReply;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A configuration with one browser monitor per name; `secret` adds a secret reference to each.
std::string config_json(std::int64_t revision, const std::vector<std::string>& names,
                        std::optional<std::string> secret = std::nullopt, std::string secrets_map = "{}") {
  std::string monitors;
  for (const auto& name : names) {
    if (!monitors.empty()) monitors += ",";
    const std::string secrets = secret ? R"(,"secrets":{"password":")" + *secret + R"("})" : "";
    monitors +=
        R"({"name":")" + name + R"(","interval":"1h","timeout":"30s","test":{"name":"test )" + name +
        R"(","timeout":"30s","browser":{"startUrl":"http://127.0.0.1/"},"script":"","script_hash":"h")" +
        secrets + "}}";
  }
  return R"({"abi":1,"revision":)" + std::to_string(revision) + R"(,"monitors":[)" + monitors +
         R"(],"secrets":)" + secrets_map + "}";
}

// A usage collection's system facilities, all fakes.
usage::UsageSources fake_usage_sources() {
  usage::UsageSources sources;
  sources.ese = std::make_shared<platform::FakeEseApi>();
  sources.srum = std::make_shared<platform::FakeSrumFiles>();
  sources.registry = std::make_shared<platform::FakeUninstallRegistry>();
  sources.sessions = std::make_shared<platform::FakeSessionList>();
  sources.clock = std::make_shared<time::SystemClock>();
  return sources;
}

TEST(RetryBackoff, DoublesFromTwoSecondsUpToTheCapPlusTheClocksMillisecond) {
  time::ManualClock clock(at("2026-01-01T00:00:00.250Z"));
  const std::vector<std::int64_t> checkin = {2, 4, 8, 16, 32, 60, 60};
  const std::vector<std::int64_t> enrol = {2, 4, 8, 16, 32, 64, 128, 256, 300, 300};
  for (std::uint32_t attempt = 1; attempt <= checkin.size(); ++attempt) {
    EXPECT_EQ(client::retry_backoff(attempt, seconds(60), clock),
              milliseconds(checkin[attempt - 1] * 1000 + 250));
  }
  for (std::uint32_t attempt = 1; attempt <= enrol.size(); ++attempt) {
    EXPECT_EQ(client::retry_backoff(attempt, seconds(300), clock),
              milliseconds(enrol[attempt - 1] * 1000 + 250));
  }
  time::ManualClock before_1970(at("1969-12-31T23:59:59.500Z"));
  EXPECT_EQ(client::retry_backoff(1, seconds(60), before_1970), seconds(2));
}

// The polls logged only the first failure of a run and every 20th: a time-out or an answer of the
// wrong shape after a refusal left no line.
TEST(FailureLog, LogsTheFirstFailureOfEachKindAndEveryTwentieth) {
  const client::ClientError refused{client::StatusError{503, "busy", std::nullopt}};
  const client::ClientError gateway{client::StatusError{502, "", std::nullopt}};
  const client::ClientError timed_out{
      client::TransportError{"timed out", client::TransportFailure::TimedOut}};
  const client::ClientError wrong{client::TransportError{"decoding", client::TransportFailure::Answer}};
  const std::vector<const client::ClientError*> failures = {&refused, &refused, &timed_out, &timed_out,
                                                            &wrong,   &gateway, nullptr,    nullptr};
  client::FailureLog log;
  std::vector<bool> logged;
  for (const client::ClientError* error : failures) logged.push_back(log.count(error));
  EXPECT_THAT(logged, ::testing::ElementsAre(true, false, true, false, true, true, true, false));
  for (std::uint32_t failure = 9; failure < client::kFailureLogEvery; ++failure)
    EXPECT_FALSE(log.count(&wrong));
  EXPECT_TRUE(log.count(&wrong));
  EXPECT_EQ(log.failures(), client::kFailureLogEvery);
  log.succeeded();
  EXPECT_EQ(log.failures(), 0u);
  EXPECT_TRUE(log.count(&refused));
}

// A server answering "Retry-After: 0" must not drive a tight loop, and one of 2^64-1 seconds must
// not wrap round to no wait at all.
TEST(RetryAfterWait, HasAFloorOfOneSecondAndSaturates) {
  EXPECT_EQ(client::retry_after_wait(0), seconds(1));
  EXPECT_EQ(client::retry_after_wait(7), seconds(7));
  EXPECT_EQ(client::retry_after_wait(120), seconds(120));
  EXPECT_EQ(client::retry_after_wait(std::numeric_limits<std::uint64_t>::max()), client::kLongestWait);
  EXPECT_EQ(client::retry_after_wait(std::uint64_t{1} << 63), client::kLongestWait);
  time::ManualClock clock(at("2026-01-01T00:00:00Z"));
  const client::ClientError throttled{client::StatusError{429, "", 0}};
  EXPECT_EQ(client::failure_wait(throttled, 3, seconds(60), clock), seconds(1));
  const client::ClientError plain{client::StatusError{500, "", std::nullopt}};
  EXPECT_EQ(client::failure_wait(plain, 3, seconds(60), clock), seconds(8));
}

TEST(CheckinDelay, TakesZeroAsOneSecondAndCapsAtAnHour) {
  EXPECT_EQ(client::checkin_delay(0), seconds(1));
  EXPECT_EQ(client::checkin_delay(1), seconds(1));
  EXPECT_EQ(client::checkin_delay(3600), seconds(3600));
  EXPECT_EQ(client::checkin_delay(7200), seconds(3600));
  EXPECT_EQ(client::checkin_delay(std::numeric_limits<std::uint64_t>::max()), seconds(3600));
}

TEST(ScheduleOffset, SpreadsMonitorsByNameAndInstance) {
  EXPECT_EQ(schedule_offset("checkout", "00000000-0000-0000-0000-000000000001", seconds(300)),
            milliseconds(185694));
  EXPECT_EQ(schedule_offset("checkout", "00000000-0000-0000-0000-000000000002", seconds(300)),
            milliseconds(145925));
  EXPECT_EQ(schedule_offset("checkout", "00000000-0000-0000-0000-000000000001", seconds(1)),
            milliseconds(694));
  EXPECT_EQ(schedule_offset("checkout", "00000000-0000-0000-0000-000000000001", milliseconds(500)),
            milliseconds(694));
}

TEST(NextTickDelay, WaitsForTheFirstTickStrictlyAfterNow) {
  struct Case {
    std::int64_t now_ms;
    std::int64_t delay_ms;
  };
  const Case cases[] = {{100'000, 45'000}, {145'000, 60'000}, {10'000, 15'000}, {204'999, 1}};
  for (const auto& [now_ms, delay_ms] : cases) {
    SCOPED_TRACE(now_ms);
    time::ManualClock clock{time::Timestamp(milliseconds(now_ms))};
    EXPECT_EQ(next_tick_delay(milliseconds(25'000), seconds(60), clock), milliseconds(delay_ms));
  }
}

TEST(DescribeTest, TypesTheTargetAndParsesTheTimeOut) {
  spec::TavolinAgentTest test;
  test.name = "login";
  test.timeout = "30s";
  test.browser = json::parse(R"({"startUrl":"https://example.test/"})").value();
  test.script_hash = "h-1";
  test.environment = "staging";
  auto input = runs::describe_test(test, "30s", 7, {}, "monitor-1", runs::monitor_run_limits());
  ASSERT_TRUE(input) << input.error().text();
  EXPECT_EQ(input.value().browser->start_url, "https://example.test/");
  EXPECT_EQ(input.value().timeout, seconds(30));
  EXPECT_EQ(input.value().monitor, "monitor-1");
  EXPECT_EQ(input.value().revision, 7);
  EXPECT_EQ(input.value().script_hash, "h-1");
  EXPECT_EQ(input.value().environment, "staging");

  spec::TavolinAgentTest neither = test;
  neither.browser.reset();
  EXPECT_EQ(runs::describe_test(neither, "30s", 1, {}, std::nullopt, {}).error().text(),
            "a test has either browser or desktop");
  EXPECT_THAT(runs::describe_test(neither, "soon", 1, {}, std::nullopt, {}).error().text(),
              Not(HasSubstr("either browser")));
  spec::TavolinAgentTest unread = test;
  unread.browser = json::parse(R"({"allowHosts":5})").value();
  EXPECT_THAT(runs::describe_test(unread, "30s", 1, {}, std::nullopt, {}).error().text(),
              StartsWith("browser: "));
}

// Monitors refuse a secret they were not given, a case withholds it with the server's one reason, a
// trial or a local run with the reason given for that secret or none. Each secret is looked up once,
// by the name its reference gives up to its last "@v".
TEST(DescribeTest, ResolvesEachSecretByItsLookupNameOnce) {
  using Unlisted = runs::SecretGrant::Unlisted;
  using Withheld = std::map<std::string, std::optional<std::string>>;
  spec::TavolinAgentTest test;
  test.name = "login";
  test.timeout = "30s";
  test.browser = json::parse(R"({"startUrl":"https://example.test/"})").value();
  test.secrets = {{"b", "shop@v2@v3"}, {"a", "pw@v1"}, {"c", "vault@v4"}};
  const std::map<std::string, std::string> held = {{"pw", "one"}, {"shop@v2", "two"}, {"pw@v1", "wrong"}};
  struct GrantCase {
    std::string_view what;
    runs::SecretGrant grant;
    std::map<std::string, std::string> secrets;
    Withheld withheld;
    std::optional<std::string> refused;
  };
  const std::vector<GrantCase> cases{
      {"every secret held",
       {.values = {{"pw", "one"}, {"shop@v2", "two"}, {"vault", "three"}}},
       {{"a", "one"}, {"b", "two"}, {"c", "three"}},
       {},
       std::nullopt},
      {"monitor",
       {.values = held},
       {},
       {},
       "secret vault was not delivered to this runner (its grant must select this host)"},
      {"case",
       {.values = held, .unlisted = Unlisted::Withheld, .unlisted_reason = "the runner is shared"},
       {{"a", "one"}, {"b", "two"}},
       Withheld{{"c", "the runner is shared"}},
       std::nullopt},
      {"withheld with a reason of its own",
       {.values = held, .withheld = {{"vault", "not granted"}}},
       {{"a", "one"}, {"b", "two"}},
       Withheld{{"c", "not granted"}},
       std::nullopt},
      {"trial or local, no reason",
       {.values = held, .unlisted = Unlisted::Withheld},
       {{"a", "one"}, {"b", "two"}},
       Withheld{{"c", std::nullopt}},
       std::nullopt},
      {"nothing held",
       {.unlisted = Unlisted::Withheld},
       {},
       Withheld{{"a", std::nullopt}, {"b", std::nullopt}, {"c", std::nullopt}},
       std::nullopt},
  };
  for (const GrantCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto input = runs::describe_test(test, "30s", 7, c.grant, std::nullopt, runs::monitor_run_limits());
    if (c.refused) {
      ASSERT_FALSE(input);
      EXPECT_EQ(input.error().text(), *c.refused);
      continue;
    }
    ASSERT_TRUE(input) << input.error().text();
    EXPECT_EQ(input.value().secrets, c.secrets);
    EXPECT_EQ(input.value().withheld_secrets, c.withheld);
  }
}

// The bounds a case (or a local run) is given, as its run's limits; a time too long for the clocks
// is a century rather than one that wraps round.
TEST(BoundsRunLimits, CarriesEveryBoundAndCapsTimes) {
  const wire::CaseBounds bounds{.timeout_ms = 30'000,
                                .max_actions = 7,
                                .max_wait_ms = std::numeric_limits<std::uint64_t>::max(),
                                .max_output = 11,
                                .max_evidence = 13,
                                .cleanup_timeout_ms = 17,
                                .cleanup_actions = 19,
                                .max_pages = 23,
                                .max_downloads = 29,
                                .max_download_bytes = 31,
                                .max_download_total = 37};
  const runner::run::RunLimits limits = runs::bounds_run_limits(bounds);
  EXPECT_EQ(limits.timeout, seconds(30));
  EXPECT_EQ(limits.max_wait, hours(24 * 365 * 100));
  EXPECT_EQ(limits.cleanup, milliseconds(17));
  EXPECT_EQ(std::tuple(limits.max_actions, limits.max_output, limits.max_evidence, limits.cleanup_actions,
                       limits.max_pages, limits.max_downloads, limits.max_download_bytes,
                       limits.max_download_total),
            std::tuple(7u, 11u, 13u, 19u, 23u, 29u, 31u, 37u));
}

TEST(BuildMonitorRun, RaisesShortIntervalsAndTimeOutsToOneSecond) {
  auto config = wire::read_agent_config(config_json(3, {"fast"}));
  ASSERT_TRUE(config) << config.error().text();
  wire::TavolinAgentMonitor monitor = config.value().monitors[0];
  monitor.interval = "200ms";
  monitor.timeout = "500ms";
  auto run = runs::build_monitor_run(monitor, 3, {});
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_EQ(run.value().interval, seconds(1));
  EXPECT_EQ(run.value().input.timeout, seconds(1));
  EXPECT_EQ(run.value().input.limits.max_actions, 512u);
}

TEST(ResultOutboxTest, PushesOutTheOldestAndExpiresDayOldResults) {
  ResultOutbox outbox;
  const auto now = at("2026-01-02T00:00:00Z");
  runner::api::RunResult old;
  old.started_at = at("2026-01-01T00:00:00Z");
  outbox.push(old, at("2026-01-01T00:00:01Z"));
  for (int index = 0; index < 100; ++index) {
    runner::api::RunResult fresh;
    fresh.run_id = Uuid::new_v7();
    fresh.started_at = now;
    outbox.push(fresh, now);
  }
  EXPECT_EQ(outbox.size(), 100u);
  EXPECT_EQ(outbox.dropped, 1u);
  EXPECT_EQ(outbox.take_batch(20, kUploadBatchBytes).size(), 20u);
}

class CheckinTest : public ServiceTest {};

TEST_F(CheckinTest, ReportsTheRunnerAndSubtractsOnlyTheDroppedCountItReported) {
  auto state = loop();
  state->shared->outbox.dropped = 3;
  ServiceShared* shared = state->shared.get();
  server_.on("checkin", [this, shared](const testing::FakeRequest&) {
    // Two more results are dropped while the check-in is under way (on the agent strand, which the
    // check-in leaves free while it waits for the answer).
    auto drop_two = [](ServiceShared* shared) -> boost::asio::awaitable<void> {
      shared->outbox.dropped += 2;
      co_return;
    };
    EXPECT_TRUE(on_agent(drop_two(shared)));
    return FakeReply{200, R"({"next_checkin_s":45})"};
  });
  auto outcome = on_agent(checkin_cycle(*state));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome.value().next_checkin_s, 45u);
  const auto body = server_.requests("checkin").at(0).body;
  EXPECT_THAT(body, HasSubstr(R"("version":"1.0.0-rc.9","applied_artifact":null,"health":"degraded")"));
  EXPECT_THAT(body, HasSubstr(R"("message":"3 results dropped while the server was unreachable")"));
  EXPECT_THAT(body, HasSubstr(R"("results_dropped":3)"));
  EXPECT_THAT(body, HasSubstr(R"("test_api":1)"));
  EXPECT_THAT(body, HasSubstr(R"("load":{"monitors":{"busy":0,"total":2})"));
  EXPECT_THAT(body, Not(HasSubstr("\"desktop\"")));
  EXPECT_EQ(state->shared->outbox.dropped, 2u);
}

TEST_F(CheckinTest, FailuresCountAndAnUnauthorisedTokenIsLoggedAsSuch) {
  auto state = loop();
  server_.queue("checkin", FakeReply{401, "bad token"});
  server_.queue("checkin", FakeReply{503, "busy", {{"Retry-After", "0"}}});
  server_.queue("checkin", FakeReply{200, "not json"});
  for (int index = 0; index < 3; ++index) {
    auto outcome = on_agent(checkin_cycle(*state));
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome.value().next_checkin_s);
  }
  EXPECT_EQ(state->checkin_failures, 3u);
  EXPECT_THAT(
      logged(),
      HasSubstr("checkin rejected: the runner token is not valid (re-enroll by removing state.json)"));
  EXPECT_THAT(logged(), HasSubstr("checkin: HTTP 503: \"busy\""));
  EXPECT_THAT(logged(), HasSubstr("checkin: decoding the answer body failed"));
  server_.queue("checkin", FakeReply{200, R"({"next_checkin_s":0})"});
  ASSERT_TRUE(on_agent(checkin_cycle(*state)));
  EXPECT_EQ(state->checkin_failures, 0u);
}

// Before, a worker that could not start was logged as "desktop worker: desktop worker: starting …".
TEST_F(CheckinTest, AWorkerThatCannotStartIsNamedOnceInTheWarning) {
  auto state = loop();
  server_.on("checkin", FakeReply{200, R"({"next_checkin_s":60})"});
  const struct {
    const char* failure;
    const char* logged;
  } cases[] = {
      {"desktop worker: starting C:\\tavolin-agent.exe: Access is denied. (os error 5)",
       "WARN tavolin_agent::service: desktop worker: starting C:\\tavolin-agent.exe: Access is denied. (os "
       "error 5)\n"},
      {"u is not logged on; desktop tests need its session (autologon)",
       "WARN tavolin_agent::service: desktop worker: u is not logged on; desktop tests need its session "
       "(autologon)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    log_.clear();
    engines_->upkeep_failure = c.failure;
    ASSERT_TRUE(on_agent(checkin_cycle(*state)));
    EXPECT_THAT(logged(), HasSubstr(c.logged));
    EXPECT_THAT(logged(), Not(HasSubstr("desktop worker: desktop worker")));
  }
}

TEST_F(CheckinTest, FetchesAppliesAndStoresTheNamedConfiguration) {
  auto state = loop();
  server_.on("checkin", FakeReply{200, R"({"next_checkin_s":60,"desired_artifact":"art-1"})"});
  server_.on("config", FakeReply{200, config_json(4, {"home", "checkout"})});
  ASSERT_TRUE(on_agent(checkin_cycle(*state)));
  EXPECT_EQ(state->applied_artifact, "art-1");
  EXPECT_EQ(state->shared->monitors.size(), 2u);
  EXPECT_EQ(state->config_tasks.size(), 2u);
  auto stored = config::read_applied_config(state_dir_.path());
  ASSERT_TRUE(stored && stored.value());
  EXPECT_EQ(stored.value()->artifact, "art-1");
  EXPECT_THAT(logged(), HasSubstr("applying config artifact=\"art-1\" revision=4 monitors=2"));

  // The same artifact again is not fetched again.
  ASSERT_TRUE(on_agent(checkin_cycle(*state)));
  EXPECT_EQ(server_.count("config"), 1u);

  // No artifact: the monitors stop and config.json goes.
  server_.on("checkin", FakeReply{200, R"({"next_checkin_s":60})"});
  ASSERT_TRUE(on_agent(checkin_cycle(*state)));
  EXPECT_FALSE(state->applied_artifact);
  EXPECT_TRUE(state->shared->monitors.empty());
  EXPECT_FALSE(config::read_applied_config(state_dir_.path()).value());
  EXPECT_THAT(logged(), HasSubstr("no monitors for this runner"));
}

// The status of the usage endpoint at `port`, or 0 when nothing answers there.
unsigned scrape_metrics_status(std::uint16_t port, std::string* body) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  asio::io_context context;
  asio::ip::tcp::socket socket(context);
  boost::system::error_code error;
  socket.connect({asio::ip::address_v4::loopback(), port}, error);
  if (error) return 0;
  http::request<http::string_body> request{http::verb::get, "/metrics", 11};
  request.set(http::field::host, "127.0.0.1");
  http::write(socket, request, error);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response, error);
  if (error) return 0;
  *body = response.body();
  return response.result_int();
}

TEST_F(CheckinTest, AConfigurationWithUsageCollectsReportsAndEndsItWithTheConfiguration) {
  auto state = loop();
  state->usage_sources = fake_usage_sources;
  auto with_usage = [](std::int64_t revision, const std::string& pattern) {
    std::string config = config_json(revision, {});
    config.pop_back();
    return config + R"(,"usage":{"object":"usage-1","interval":"1h","port":0,"unmapped":"drop",)" +
           R"("products":[{"name":"Office","match":[")" + pattern + R"("]}]}})";
  };
  server_.on("checkin", FakeReply{200, R"({"next_checkin_s":60,"desired_artifact":"art-u"})"});
  server_.on("config", FakeReply{200, with_usage(1, "winword*")});
  ASSERT_TRUE(on_agent(checkin_cycle(*state)));
  ASSERT_TRUE(state->usage);
  EXPECT_THAT(logged(), HasSubstr("collecting usage object=usage-1 port=0 products=1"));
  ASSERT_TRUE(state->usage->metrics_port());
  const std::uint16_t port = *state->usage->metrics_port();
  std::string metrics;
  EXPECT_EQ(scrape_metrics_status(port, &metrics), 200u);
  EXPECT_THAT(metrics, HasSubstr("tavolin_usage_up{source=\"srum\"}"));

  // The next check-in reports the collection's status.
  ASSERT_TRUE(on_agent(checkin_cycle(*state)));
  EXPECT_THAT(server_.requests("checkin").at(1).body, HasSubstr(R"("usage":{)"));

  // A configuration whose pattern does not compile starts no collection, and the earlier one ends.
  server_.on("checkin", FakeReply{200, R"({"next_checkin_s":60,"desired_artifact":"art-v"})"});
  server_.on("config", FakeReply{200, with_usage(2, "[")});
  ASSERT_TRUE(on_agent(checkin_cycle(*state)));
  EXPECT_FALSE(state->usage);
  EXPECT_THAT(logged(), HasSubstr("usage not collected: product \"Office\": pattern \"[\""));
  EXPECT_THAT(logged(), HasSubstr("object=usage-1"));
  EXPECT_EQ(scrape_metrics_status(port, &metrics), 0u);
  ASSERT_TRUE(on_agent(checkin_cycle(*state)));
  EXPECT_THAT(server_.requests("checkin").back().body, Not(HasSubstr(R"("usage")")));
}

TEST_F(CheckinTest, AConfigurationRefusedOrUnreadableChangesNothing) {
  auto state = loop();
  server_.on("checkin", FakeReply{200, R"({"next_checkin_s":60,"desired_artifact":"art-2"})"});
  server_.queue("config", FakeReply{403, ""});
  server_.queue("config", FakeReply{200, "{}"});
  ASSERT_TRUE(on_agent(checkin_cycle(*state)));
  ASSERT_TRUE(on_agent(checkin_cycle(*state)));
  EXPECT_FALSE(state->applied_artifact);
  EXPECT_THAT(logged(), HasSubstr("config not served: pending approval or quarantined"));
  EXPECT_THAT(logged(), HasSubstr("pulling the config: decoding the answer body failed"));
}

TEST_F(CheckinTest, AnInvalidMonitorQueuesAnErrorResultAndTheOthersRun) {
  auto state = loop();
  auto config = wire::read_agent_config(config_json(5, {"good", "bad"})).value();
  config.monitors[1].interval = "every so often";
  apply_config(state->config_tasks, state->shared, config, state_dir_.path(), agent_strand_);
  EXPECT_EQ(state->shared->monitors.size(), 1u);
  EXPECT_EQ(state->config_tasks.size(), 1u);
  ASSERT_EQ(state->shared->outbox.size(), 1u);
  EXPECT_THAT(logged(), HasSubstr("invalid monitor in config: "));
  EXPECT_THAT(logged(), HasSubstr("monitor=\"bad\""));
}

// A newer configuration that withholds a secret must not run on the value an older one granted.
TEST_F(CheckinTest, SecretsOfAnOlderRevisionAreNotKeptForANewerOne) {
  auto state = loop();
  auto granted = wire::read_agent_config(config_json(1, {"login"}, "pw", R"({"pw":"hunter2"})")).value();
  apply_config(state->config_tasks, state->shared, granted, state_dir_.path(), agent_strand_);
  EXPECT_EQ(state->shared->monitors.size(), 1u);

  // The same revision served again without its secrets keeps them.
  auto same = wire::read_agent_config(config_json(1, {"login"}, "pw")).value();
  apply_config(state->config_tasks, state->shared, same, state_dir_.path(), agent_strand_);
  EXPECT_EQ(state->shared->monitors.size(), 1u);

  auto newer = wire::read_agent_config(config_json(2, {"login"}, "pw")).value();
  apply_config(state->config_tasks, state->shared, newer, state_dir_.path(), agent_strand_);
  EXPECT_TRUE(state->shared->monitors.empty());
  EXPECT_TRUE(state->shared->secrets.empty());
  EXPECT_THAT(logged(), HasSubstr("secret pw was not delivered to this runner"));
  EXPECT_THAT(logged(), Not(HasSubstr("hunter2")));
}

TEST_F(CheckinTest, TheDrainedMarkerIsLoggedOncePerChange) {
  auto state = loop();
  server_.queue("checkin", FakeReply{200, R"({"next_checkin_s":60,"drained":{"reason":"upgrade"}})"});
  server_.queue("checkin", FakeReply{200, R"({"next_checkin_s":60,"drained":{"reason":"upgrade"}})"});
  server_.queue("checkin", FakeReply{200, R"({"next_checkin_s":60})"});
  for (int index = 0; index < 3; ++index) ASSERT_TRUE(on_agent(checkin_cycle(*state)));
  const std::string lines = logged();
  const std::string drained =
      "Drained by the server: \"upgrade\"; monitors keep running, no new suite cases, sessions or trial runs";
  EXPECT_EQ(lines.find(drained), lines.rfind(drained));
  EXPECT_THAT(lines, HasSubstr("no longer drained: suite cases, sessions and trial runs are taken again"));
  EXPECT_EQ(engines_->drained_notes(),
            (std::vector<std::optional<std::string>>{std::string("Drained: upgrade"), std::nullopt}));
  // Each change reaches a running desktop worker's notice.
  EXPECT_EQ(engines_->notices_resent.load(), 2);
}

// An allowed administrator desktop user reported "healthy": the server did not learn that this
// runner receives no secret values.
TEST_F(CheckinTest, AnAdministratorDesktopUserIsNotedAndDegradesTheHealth) {
  const std::string note =
      "desktop_user u is an administrator (allow_admin_desktop_user): this runner receives no secret values";
  engines_->admin_note = note;
  wire::DesktopStatus desktop;
  desktop.enabled = true;
  desktop.available = false;
  desktop.message = "u is not logged on";
  engines_->set_desktop(desktop);
  auto state = shared();
  const Verdict verdict = compose_health(*state, 3, std::nullopt);
  EXPECT_EQ(verdict.health, wire::Health::Degraded);
  // The administrator note stands in for the desktop's own.
  EXPECT_EQ(verdict.message, "3 results dropped while the server was unreachable; " + note);
}

// Texts of the server reached the log whole and raw: an 8 MiB drained reason became an 8 MiB line at
// each check-in, and a line feed in a reason, an artifact id or a monitor name forged a line.
TEST_F(CheckinTest, ServerTextsReachTheLogQuotedAndCut) {
  auto state = loop();
  const std::string forged = R"(\nERROR forged \u001b[2J)";
  const std::string huge(8 * 1024 * 1024, 'x');
  server_.on("checkin", FakeReply{200, R"({"next_checkin_s":60,"drained":{"reason":")" + forged + huge +
                                           R"("},"desired_artifact":"art)" + forged + R"("})"});
  std::string config = config_json(4, {"bad" + forged});
  config.replace(config.find(R"("interval":"1h")"), 15, R"("interval":"soon")");
  server_.on("config", FakeReply{200, config});
  ASSERT_TRUE(on_agent(checkin_cycle(*state)));
  ASSERT_TRUE(on_agent(checkin_cycle(*state)));
  const std::string lines = logged();
  EXPECT_THAT(lines, Not(HasSubstr("\nERROR forged")));
  EXPECT_THAT(lines, Not(HasSubstr("\x1b")));
  EXPECT_THAT(lines, HasSubstr(R"(Drained by the server: "\nERROR forged \u{1b}[2Jxxx)"));
  EXPECT_THAT(lines, HasSubstr(R"(xxx" (8388626 bytes in all); monitors keep running)"));
  EXPECT_THAT(lines, HasSubstr(R"(applying config artifact="art\nERROR forged \u{1b}[2J")"));
  EXPECT_THAT(lines, HasSubstr(R"(monitor="bad\nERROR forged \u{1b}[2J")"));
  std::size_t longest = 0;
  for (std::size_t start = 0, end = 0; start < lines.size(); start = end + 1) {
    end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    longest = std::max(longest, end - start);
  }
  EXPECT_LT(longest, 2 * wire::kLoggedTextChars);
}

class MonitorRunTest : public ServiceTest {
 protected:
  std::shared_ptr<const runs::MonitorRun> monitor_run(const std::string& name) {
    auto config = wire::read_agent_config(config_json(9, {name})).value();
    return std::make_shared<const runs::MonitorRun>(
        runs::build_monitor_run(config.monitors[0], 9, {}).value());
  }
};

TEST_F(MonitorRunTest, TicksDuringARunAreSkippedAndTheNextRunReportsThem) {
  auto shared_state = shared();
  auto run = monitor_run("checkout");
  auto flag = monitor_running_flag(*shared_state, "checkout");
  flag->store(true);  // a run that overruns its interval
  EXPECT_FALSE(monitor_tick(runtime_.executor(), shared_state, run, "checkout"));
  EXPECT_FALSE(monitor_tick(runtime_.executor(), shared_state, run, "checkout"));
  EXPECT_EQ(shared_state->skipped["checkout"], 2u);
  EXPECT_THAT(
      logged(),
      HasSubstr("run skipped: the previous run is still running or no slot was free monitor=\"checkout\""));

  flag->store(false);
  runtime_.run(run_scheduled_monitor(shared_state, run, "checkout", flag)).value();
  EXPECT_FALSE(flag->load());
  auto batch = shared_state->outbox.take_batch(20, kUploadBatchBytes);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].skipped_since_last, 2u);
  EXPECT_EQ(batch[0].monitor, "checkout");
  EXPECT_FALSE(shared_state->skipped.contains("checkout"));
}

// A run cancelled in the middle of its test used to leave the monitor's running flag set, so every
// later tick of that monitor was skipped as if the run were still going on.
TEST_F(MonitorRunTest, ACancelledRunClearsItsRunningFlag) {
  engines_->runs_hold = true;
  auto shared_state = shared();
  auto flag = monitor_running_flag(*shared_state, "home");
  flag->store(true);
  // The limit passes once the run is in its test, on a clock of the test's own.
  time::ManualClock limit_clock(at("2026-01-01T00:00:00Z"));
  std::thread cancelling([&] {
    if (tav::testing::eventually([&] { return engines_->runs.load() == 1 && limit_clock.sleepers() == 1; }))
      limit_clock.advance(seconds(1));
  });
  auto ended = runtime_.run(async::with_timeout(
      limit_clock, run_scheduled_monitor(shared_state, monitor_run("home"), "home", flag), seconds(1)));
  cancelling.join();
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended.value());
  EXPECT_EQ(engines_->runs.load(), 1);
  EXPECT_FALSE(flag->load());
}

TEST_F(MonitorRunTest, ABrowserThatCannotStartGivesAnErrorResult) {
  engines_->browser_error = "chromium not found";
  auto shared_state = shared();
  auto flag = monitor_running_flag(*shared_state, "home");
  flag->store(true);
  runtime_.run(run_scheduled_monitor(shared_state, monitor_run("home"), "home", flag)).value();
  auto batch = shared_state->outbox.take_batch(20, kUploadBatchBytes);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].result, runner::api::RunOutcome::Error);
  EXPECT_EQ(batch[0].message, "browser: chromium not found");
  EXPECT_EQ(batch[0].duration_ms, 0u);
}

TEST_F(MonitorRunTest, AManualRunAnswersPostsAndMarksItsRequest) {
  auto shared_state = shared();
  shared_state->monitors.emplace("home", *monitor_run("home"));
  server_.on("results", FakeReply{200, R"({"items":[]})"});
  wire::ExploreRequest request;
  request.id = Uuid::new_v4();
  request.body = json::parse(R"({"monitor":"home"})").value();
  auto answer = runtime_.run(run_monitor_manually(client(), "tvr_token", shared_state, request));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer.value()["result"], "passed");
  const auto posted = server_.requests("results");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_THAT(posted[0].body, HasSubstr("\"request\":\"" + request.id.to_string() + "\""));
  EXPECT_FALSE(monitor_running_flag(*shared_state, "home")->load());

  request.body = json::parse(R"({"monitor":7})").value();
  auto unknown = runtime_.run(run_monitor_manually(client(), "tvr_token", shared_state, request));
  EXPECT_EQ(unknown.value()["error"], "' is not in this runner's applied config");
}

TEST_F(MonitorRunTest, AManualRunWhosePostFailsIsQueued) {
  auto shared_state = shared();
  shared_state->monitors.emplace("home", *monitor_run("home"));
  server_.on("results", FakeReply{500, "down"});
  wire::ExploreRequest request;
  request.body = json::parse(R"({"monitor":"home"})").value();
  auto answer = runtime_.run(run_monitor_manually(client(), "tvr_token", shared_state, request));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer.value()["result"], "passed");
  EXPECT_EQ(shared_state->outbox.size(), 1u);
  EXPECT_THAT(logged(), HasSubstr("posting the manual run: HTTP 500: \"down\"; queued"));
}

// A manual run let go of where it was (the exploration's request dropped at a stop) logged "manual
// run finished" with whatever the cut-short run gave, and tried to post it. It is named as abandoned
// instead, and nothing is posted or queued.
TEST_F(MonitorRunTest, AManualRunLetGoOfIsNamedAndNothingIsPosted) {
  engines_->runs_hold = true;
  auto shared_state = shared();
  shared_state->monitors.emplace("home", *monitor_run("home"));
  server_.serve_results();
  wire::ExploreRequest request;
  request.body = json::parse(R"({"monitor":"home"})").value();
  time::ManualClock limit_clock(at("2026-01-01T00:00:00Z"));
  std::thread cancelling([&] {
    if (tav::testing::eventually([&] { return engines_->runs.load() == 1 && limit_clock.sleepers() == 1; }))
      limit_clock.advance(seconds(1));
  });
  auto ended = runtime_.run(async::with_timeout(
      limit_clock, run_monitor_manually(client(), "tvr_token", shared_state, request), seconds(1)));
  cancelling.join();
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended.value());
  EXPECT_THAT(logged(),
              HasSubstr("monitor run abandoned: the runner let go of its run, and no result is posted "
                        R"(for it monitor="home" test="test home" ran_ms=)"));
  EXPECT_THAT(logged(), Not(HasSubstr("manual run finished")));
  EXPECT_EQ(server_.count("results"), 0u);
  EXPECT_EQ(shared_state->outbox.size(), 0u);
  EXPECT_FALSE(monitor_running_flag(*shared_state, "home")->load());
}

class EnrolmentTest : public ServiceTest {
 protected:
  // The enrolment, or none once the service's clock has passed `waiting`: that clock is advanced by
  // `waiting` as soon as the enrolment has gone to sleep on it beside the limit. Without `waiting`,
  // only a hang ends the enrolment early.
  Result<std::optional<config::State>> obtain(ServiceSettings given,
                                              std::map<std::string, std::string> environment = {},
                                              std::optional<std::chrono::seconds> waiting = std::nullopt) {
    ServiceContext context;
    context.engines = engines_;
    context.clock = clock_;
    context.hostname = "runner-host";
    context.environment = [environment](std::string_view name) -> std::optional<std::string> {
      auto found = environment.find(std::string(name));
      if (found == environment.end()) return std::nullopt;
      return found->second;
    };
    const client::AgentClient agent = client();
    auto task = [waiting](ServiceSettings settings, client::AgentClient agent, ServiceContext context,
                          std::shared_ptr<const time::Clock> clock)
        -> boost::asio::awaitable<std::optional<config::State>> {
      auto obtaining = obtain_enrolment(settings, agent, context);
      // One awaited limit, built as a named local: g++ 12 freed this frame's state under the value
      // it returned when each arm of a conditional expression awaited one of its own.
      auto limited = waiting ? async::with_timeout(*clock, std::move(obtaining), *waiting)
                             : async::with_timeout(std::move(obtaining), tav::testing::kHangBound);
      auto obtained = co_await std::move(limited);
      if (!obtained || !obtained.value()) co_return std::nullopt;
      co_return std::move(obtained.value()->state);
    };
    std::thread advancing;
    if (waiting) {
      advancing = std::thread([this, waiting] {
        if (tav::testing::eventually([&] { return clock_->sleepers() >= 2; })) clock_->advance(*waiting);
      });
    }
    auto obtained = runtime_.run(task(std::move(given), agent, std::move(context), clock_));
    if (advancing.joinable()) advancing.join();
    return obtained;
  }
};

TEST_F(EnrolmentTest, EnrolsWithTheEnrollmentTokenAndStoresTheState) {
  server_.on("enroll", FakeReply{200, R"({"token":"tvr_new","pending_approval":true,"instance_id":"i-1"})"});
  auto state = obtain(settings());
  ASSERT_TRUE(state && state.value());
  EXPECT_EQ(state.value()->token, "tvr_new");
  const auto enrol = server_.requests("enroll");
  ASSERT_EQ(enrol.size(), 1u);
  EXPECT_EQ(enrol[0].headers.at("authorization"), "Bearer enrol-me");
  EXPECT_THAT(enrol[0].body, HasSubstr(R"("hostname":"runner-host")"));
  EXPECT_EQ(config::read_state_file(state_dir_.path()).value(), state.value());
  EXPECT_THAT(logged(), HasSubstr("enrolled; awaiting approval"));
  EXPECT_THAT(logged(), Not(HasSubstr("tvr_new")));
}

TEST_F(EnrolmentTest, TakesTheEnrolmentFromTheEnvironmentOrTheStateFile) {
  auto handed = obtain(settings(), {{"TAVOLIN_AGENT_TOKEN", "tvr_handed"}, {"TAVOLIN_INSTANCE_ID", "i-env"}});
  ASSERT_TRUE(handed && handed.value());
  EXPECT_EQ(handed.value()->instance_id, "i-env");
  EXPECT_EQ(server_.count("enroll"), 0u);

  auto stored =
      obtain(settings(), {{"TAVOLIN_AGENT_TOKEN", "tvr_other"}, {"TAVOLIN_INSTANCE_ID", "i-other"}});
  ASSERT_TRUE(stored && stored.value());
  EXPECT_EQ(stored.value()->instance_id, "i-env");

  // A token without the runner prefix is ignored silently, and the runner enrols.
  std::filesystem::remove(state_dir_.path() / "state.json");
  server_.on("enroll", FakeReply{200, R"({"token":"tvr_new","instance_id":"i-2"})"});
  auto enrolled = obtain(settings(), {{"TAVOLIN_AGENT_TOKEN", "abc"}, {"TAVOLIN_INSTANCE_ID", "i-env"}});
  ASSERT_TRUE(enrolled && enrolled.value());
  EXPECT_EQ(enrolled.value()->instance_id, "i-2");
}

// The runner token of one server is never sent to another: the stored enrolment is refused and
// the log says how to enrol again.
TEST_F(EnrolmentTest, AnEnrolmentWithAnotherServerIsRefused) {
  ASSERT_TRUE(
      config::write_state_file(state_dir_.path(), config::State{"https://old.example", "i-old", "tvr_old"}));
  server_.on("checkin", FakeReply{200, R"({"next_checkin_s":60})"});
  // The refusal waits a minute before it says so again; the test gives up after a second of it.
  auto state = obtain(settings(), {}, seconds(1));
  ASSERT_TRUE(state);
  EXPECT_FALSE(state.value());
  EXPECT_EQ(server_.count("enroll"), 0u);
  EXPECT_THAT(logged(), HasSubstr("state.json holds an enrollment with another server"));
  EXPECT_THAT(logged(), HasSubstr("enrolled=https://old.example"));
  EXPECT_THAT(logged(), Not(HasSubstr("tvr_old")));
}

TEST_F(EnrolmentTest, FailedEnrolmentsAreRetriedWithTheServersRetryAfter) {
  // The failed answer's body would forge a log line of its own if it reached the log raw.
  server_.queue("enroll", FakeReply{503,
                                    "boom\n2026-12-17T00:00:00.000Z INFO tavolin_agent: forged\x1b[31m",
                                    {{"Retry-After", "0"}}});
  server_.on("enroll", FakeReply{200, R"({"token":"tvr_new","instance_id":"i-3"})"});
  // The back-off passes on the service's clock while the enrolment waits.
  std::atomic<bool> obtained{false};
  std::thread ticking([&] {
    while (!obtained) {
      clock_->advance(milliseconds(100));
      std::this_thread::sleep_for(milliseconds(5));
    }
  });
  auto state = obtain(settings());
  obtained = true;
  ticking.join();
  ASSERT_TRUE(state && state.value());
  EXPECT_EQ(server_.count("enroll"), 2u);
  EXPECT_THAT(logged(),
              HasSubstr(R"(enrollment: HTTP 503: "boom\n2026-12-17T00:00:00.000Z INFO tavolin_agent: )"
                        R"(forged\u{1b}[31m")"));
  EXPECT_THAT(logged(), Not(HasSubstr("\n2026-12-17T00:00:00.000Z INFO")));
  EXPECT_THAT(logged(), Not(HasSubstr("\x1b")));
}

TEST_F(ServiceTest, StoppingTheServiceEndsEveryTaskItStarted) {
  server_.on("enroll", FakeReply{200, R"({"token":"tvr_new","instance_id":"i-4"})"});
  server_.on("checkin", FakeReply{200, R"({"next_checkin_s":1,"desired_artifact":"a"})"});
  server_.on("config", FakeReply{200, config_json(1, {"one", "two"})});
  ServiceContext context;
  context.engines = engines_;
  context.clock = std::make_shared<time::SystemClock>();
  context.environment = [](std::string_view) { return std::optional<std::string>(); };

  RunningService service(runtime_.executor(), settings(), context);
  ASSERT_TRUE(server_.wait_for("config", 1));
  service.stop();
  // Every task let go of the engines: only this test and its context still hold them.
  context = {};
  tav::testing::eventually([&] { return engines_.use_count() <= 1; });
  EXPECT_EQ(engines_.use_count(), 1);
}

// A stop within a second of the start logged an ERROR "chromium did not start within 30s" after
// "stopping" (the browser's start cut short), and a stop during a configuration pull a WARN "… was
// cancelled". A stop is no failure of what it meets, in whatever phase.
TEST_F(ServiceTest, AStopDuringStartUpLogsNoFailureOfWhatItMeets) {
  struct Phase {
    const char* what;
    bool enrolled;
    // The browser's start waits until it is cancelled, then fails as the real one does.
    bool browser_held;
    // True when the service has reached the phase.
    std::function<bool()> reached;
  };
  const Phase phases[] = {
      {"the browser's start", true, true, [&] { return engines_->probes_held.load() > 0; }},
      {"the enrolment", false, false, [&] { return server_.count("enroll") > 0; }},
      {"the configuration pull", true, false, [&] { return server_.count("config") > 0; }},
  };
  server_.on("enroll", FakeReply{.fault = testing::FakeFault::Stall});
  server_.on("checkin", FakeReply{200, R"({"next_checkin_s":60,"desired_artifact":"art-s"})"});
  server_.on("config", FakeReply{.fault = testing::FakeFault::Stall});
  server_.on("cases/poll", FakeReply{200, R"({"cases":[],"cancel":[]})"});
  for (const Phase& phase : phases) {
    SCOPED_TRACE(phase.what);
    log_.clear();
    std::filesystem::remove(state_dir_.path() / "state.json");
    if (phase.enrolled) {
      ASSERT_TRUE(
          config::write_state_file(state_dir_.path(), config::State{server_.url(), "i-7", "tvr_token"}));
    }
    engines_ = std::make_shared<tav::testing::FakeEngines>();
    if (phase.browser_held) {
      engines_->browser_error = "chromium did not start within 30s";
      engines_->gate_probes();
    }
    ServiceContext context;
    context.engines = engines_;
    context.clock = std::make_shared<time::SystemClock>();
    context.environment = [](std::string_view) { return std::optional<std::string>(); };
    RunningService service(runtime_.executor(), settings(), context);
    ASSERT_TRUE(tav::testing::eventually(phase.reached));
    service.stop();
    EXPECT_THAT(logged(), Not(HasSubstr(" ERROR "))) << logged();
    EXPECT_THAT(logged(), Not(HasSubstr(" WARN "))) << logged();
  }
}

// A stop while usage was being collected ended in SIGSEGV (the collection dropped without its
// stop, the metrics listener's pending accept touching a freed cancellation signal), and every clean
// stop logged an ERROR for the case loops ("multiple exceptions") and a WARN for the cancelled
// exploration poll.
TEST_F(ServiceTest, AStopWhileUsageIsCollectedIsCleanAndQuiet) {
  ASSERT_TRUE(config::write_state_file(state_dir_.path(), config::State{server_.url(), "i-6", "tvr_token"}));
  server_.on("checkin", FakeReply{200, R"({"next_checkin_s":60,"desired_artifact":"art-u"})"});
  std::string config = config_json(1, {});
  config.pop_back();
  config += R"(,"usage":{"object":"usage-1","interval":"1h","port":0,"unmapped":"drop",)"
            R"("products":[{"name":"Office","match":["winword*"]}]}})";
  server_.on("config", FakeReply{200, config});
  server_.on("cases/poll", FakeReply{200, R"({"cases":[],"cancel":[]})"});
  server_.on("explore/poll", FakeReply{.fault = testing::FakeFault::Stall});
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ServiceContext context;
    context.engines = engines_;
    context.clock = std::make_shared<time::SystemClock>();
    context.environment = [](std::string_view) { return std::optional<std::string>(); };
    context.usage_sources = fake_usage_sources;
    context.exploration =
        explore::service_exploration(explore::ServiceExplorationSettings{1, false}, engines_);
    const std::size_t polled = server_.count("cases/poll");
    const std::size_t explored = server_.count("explore/poll");
    const std::size_t collecting = round;
    RunningService service(runtime_.executor(), settings(), context);
    ASSERT_TRUE(tav::testing::eventually([&] {
      const std::string lines = logged();
      std::size_t started = 0;
      for (auto at = lines.find("collecting usage"); at != std::string::npos;
           at = lines.find("collecting usage", at + 1))
        ++started;
      return started > collecting && server_.count("cases/poll") > polled &&
             server_.count("explore/poll") > explored;
    }));
    service.stop();
  }
  EXPECT_THAT(logged(), Not(HasSubstr(" ERROR "))) << logged();
  EXPECT_THAT(logged(), Not(HasSubstr(" WARN "))) << logged();
}

// An exception in a step of the service (a library's check, a failed allocation) ended the whole
// service as failed. Each step logs it and is tried again after its back-off, and the service goes on.
TEST_F(ServiceTest, AnExceptionInAStepIsLoggedAndTheStepTriedAgain) {
  std::string config = config_json(1, {});
  config.pop_back();
  config += R"(,"usage":{"object":"usage-1","interval":"1h","port":0,"unmapped":"drop",)"
            R"("products":[{"name":"Office","match":["winword*"]}]}})";
  ASSERT_TRUE(config::write_applied_config(
      state_dir_.path(), config::Applied{"art-u", wire::read_agent_config(config).value()}));
  server_.on("enroll", FakeReply{200, R"({"token":"tvr_new","instance_id":"i-8"})"});
  server_.on("checkin", FakeReply{200, R"({"next_checkin_s":3600,"desired_artifact":"art-u"})"});
  // The enrolment, the applied configuration's resumption and the check-in each throw once.
  engines_->browser_statuses_that_throw = 1;
  engines_->upkeeps_that_throw = 1;
  auto usage_sources_thrown = std::make_shared<std::atomic<int>>(1);
  ServiceContext context;
  context.engines = engines_;
  context.clock = clock_;
  context.environment = [](std::string_view) { return std::optional<std::string>(); };
  context.usage_sources = [usage_sources_thrown] {
    if (usage_sources_thrown->fetch_sub(1) > 0) throw std::bad_alloc();
    return fake_usage_sources();
  };

  RunningService service(runtime_.executor(), settings(), context);
  // Each back-off passes on the service's clock.
  EXPECT_TRUE(tav::testing::eventually([&] {
    clock_->advance(seconds(1));
    return server_.count("checkin") >= 1;
  }));
  EXPECT_EQ(server_.count("enroll"), 1u);
  const std::string lines = logged();
  EXPECT_THAT(lines, HasSubstr(R"(enrollment failed: "the browser status broke"; trying again in 2 s)"));
  EXPECT_THAT(lines,
              HasSubstr(R"(resuming the applied config failed: "std::bad_alloc"; trying again in 2 s)"));
  EXPECT_THAT(lines, HasSubstr("collecting usage object=usage-1"));
  EXPECT_THAT(lines, HasSubstr(R"(checkin failed: "the desktop's upkeep broke"; trying again in 2 s)"));
  service.stop();
}

// A long-lived task of the service that threw was gone for the rest of the service's life, the
// service still checking in. Each is started again after the back-off and goes on with its work.
TEST_F(ServiceTest, ALongLivedTaskThatThrowsIsStartedAgainAndGoesOnWithItsWork) {
  struct Case {
    const char* what;
    // Injects the task's fault, before the service starts.
    std::function<void(ServiceContext&)> inject;
    // The task did its work again after its fault.
    std::function<bool()> working;
    const char* logged;
    // The task posts results, the first of which failed.
    bool uploads = false;
  };
  // The polls and stored results before the case that looks at them (the fake server counts from
  // its start).
  std::size_t polls_before = 0;
  std::size_t stored_before = 0;
  // The results endpoint, whose first answer carries a member too large for the memory left.
  const auto results_first_unallocatable = [this] {
    runner::http::set_body_memory_for_test(1024);
    server_.queue("results", FakeReply{200, R"({"items":[],"padding":")" + std::string(8192, 'x') + R"("})"});
    server_.serve_results();
  };
  const Case cases[] = {
      {"the desktop upkeep", [&](ServiceContext&) { engines_->desktop_upkeeps_that_throw = 1; },
       [&] { return engines_->desktop_upkeeps.load() >= 3; },
       R"(desktop upkeep failed: "the desktop's care broke"; trying again in 2 s)"},
      {"the case dispatch",
       [&](ServiceContext&) {
         // After the service's first poll (told by its token from a late poll of the case before),
         // the next offer of capacity throws in the dispatch loop.
         ASSERT_TRUE(config::write_state_file(state_dir_.path(),
                                              config::State{server_.url(), "i-10", "tvr_dispatch"}));
         polls_before = server_.count("cases/poll");
         auto armed = std::make_shared<std::atomic<bool>>(false);
         server_.on("cases/poll", [this, armed](const testing::FakeRequest& request) {
           if (request.headers.at("authorization") == "Bearer tvr_dispatch" && !armed->exchange(true))
             engines_->browser_statuses_that_throw = 1;
           return FakeReply{200, R"({"cases":[],"cancel":[]})"};
         });
       },
       [&] { return server_.count("cases/poll") >= polls_before + 3; },
       R"(case dispatch failed: "the browser status broke"; trying again in 2 s)"},
      {"the monitor result upload",
       [&](ServiceContext&) {
         // A monitor that runs every second; the first answer to its result cannot be allocated.
         std::string config = config_json(1, {"tick"});
         config.replace(config.find(R"("interval":"1h")"), 15, R"("interval":"1s")");
         server_.on("checkin", FakeReply{200, R"({"next_checkin_s":3600,"desired_artifact":"art-m"})"});
         server_.on("config", FakeReply{200, config});
         // Results stamped on the service's clock, which the outbox's day-long keeping reads.
         engines_->run =
             [this](runner::run::RunEngine, const runner::run::RunInput& input,
                    const runner::run::RunOptions&) -> boost::asio::awaitable<runner::api::RunResult> {
           runner::api::RunResult result;
           result.run_id = Uuid::new_v7();
           result.test = input.name;
           result.monitor = input.monitor;
           result.started_at = clock_->now();
           result.result = runner::api::RunOutcome::Passed;
           co_return result;
         };
         results_first_unallocatable();
       },
       [&] { return server_.stored().size() > stored_before; },
       R"(monitor result upload failed: "std::bad_alloc"; trying again in 2 s)", true},
      {"the case result upload",
       [&](ServiceContext&) {
         // A case result spooled by an earlier run; the first answer to it cannot be allocated.
         runner::api::RunResult result;
         result.run_id = Uuid::new_v7();
         result.test = "checkout";
         result.started_at = at("2026-01-01T00:00:00Z");
         result.result = runner::api::RunOutcome::Passed;
         result.case_id = Uuid::new_v4();
         result.attempt = 1;
         spool::open_spool(state_dir_.path()).put(std::move(result));
         results_first_unallocatable();
       },
       [&] { return server_.stored().size() > stored_before; },
       R"(case result upload failed: "std::bad_alloc"; trying again in 2 s)", true},
      {"the exploration poll",
       [&](ServiceContext& context) {
         server_.on("explore/poll", FakeReply{.fault = testing::FakeFault::Stall});
         auto exploration =
             explore::service_exploration(explore::ServiceExplorationSettings{1, false}, engines_);
         auto started = std::make_shared<std::atomic<int>>(0);
         context.exploration = [exploration, started](client::AgentClient client, std::string token,
                                                      std::shared_ptr<ServiceShared> shared) {
           if (started->fetch_add(1) == 0) {
             return []() -> boost::asio::awaitable<void> {
               throw std::runtime_error("the poll broke");
               co_return;
             }();
           }
           return exploration(std::move(client), std::move(token), std::move(shared));
         };
       },
       [&] { return server_.count("explore/poll") >= 1; },
       R"(exploration poll failed: "the poll broke"; trying again in 2 s)"},
  };
  struct MemoryBack {
    ~MemoryBack() { runner::http::set_body_memory_for_test(0); }
  } memory_back;
  for (const Case& one : cases) {
    SCOPED_TRACE(one.what);
    ASSERT_TRUE(
        config::write_state_file(state_dir_.path(), config::State{server_.url(), "i-10", "tvr_token"}));
    log_.clear();
    stored_before = server_.stored().size();
    const std::size_t posts_before = server_.count("results");
    runner::http::set_body_memory_for_test(0);
    server_.on("checkin", FakeReply{200, R"({"next_checkin_s":3600})"});
    server_.on("cases/poll", FakeReply{200, R"({"cases":[],"cancel":[]})"});
    engines_ = std::make_shared<tav::testing::FakeEngines>();
    ServiceContext context;
    context.engines = engines_;
    context.clock = clock_;
    context.environment = [](std::string_view) { return std::optional<std::string>(); };
    one.inject(context);
    RunningService service(runtime_.executor(), settings(), std::move(context));
    // The back-off passes on the service's clock.
    EXPECT_TRUE(tav::testing::eventually([&] {
      clock_->advance(seconds(1));
      return one.working() && logged().find(one.logged) != std::string::npos;
    })) << "results posted: "
        << server_.count("results") << "\n"
        << logged();
    service.stop();
    EXPECT_THAT(logged(), Not(HasSubstr("task ended with an exception")));
    // What an upload had taken stayed where it was, and went up again.
    if (one.uploads) {
      const auto posts = server_.requests("results");
      ASSERT_GE(posts.size(), posts_before + 2);
      const auto first = testing::parse_results_post(posts.at(posts_before)).run_ids;
      EXPECT_THAT(first, Not(::testing::IsEmpty()));
      std::vector<std::string> later;
      for (std::size_t index = posts_before + 1; index < posts.size(); ++index) {
        const auto ids = testing::parse_results_post(posts[index]).run_ids;
        later.insert(later.end(), ids.begin(), ids.end());
      }
      EXPECT_THAT(later, ::testing::IsSupersetOf(first));
    }
  }
}

// One start of a scripted exploration task: it does its work (an answered poll) when `works`, then
// throws when `throws`, else runs until the service stops.
boost::asio::awaitable<void> scripted_exploration_start(std::shared_ptr<ServiceShared> shared, bool works,
                                                        bool throws) {
  if (works) ++shared->task_work.exploration_polls;
  if (throws) throw std::runtime_error("the poll broke");
  async::Notify never;
  (void)co_await never.wait();
}

// The restart budget counted every end within ten minutes, successes between included, and a sixth
// ended the whole service (status 1 under `run`, what memory held lost with it). Only failures in
// a row count, and a task that keeps failing goes on at its longest back-off while the check-in's
// health names it.
TEST_F(ServiceTest, ALongLivedTaskCountsOnlyItsFailuresInARowAndNeverEndsTheService) {
  struct Row {
    const char* what;
    // The starts that throw; then the task runs.
    int throwing_starts;
    // Each throwing start does its work first.
    bool works_between;
    // The back-off reached its longest, and the check-in named the task meanwhile.
    bool named;
  };
  constexpr int kForever = 1'000'000;
  const Row rows[] = {
      {"failures in a row, then it recovers", 8, false, true},
      {"failures with successes between", 8, true, false},
      {"a task that never recovers", kForever, false, true},
  };
  struct MemoryBack {
    ~MemoryBack() { runner::http::set_body_memory_for_test(0); }
  } memory_back;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    log_.clear();
    ASSERT_TRUE(
        config::write_state_file(state_dir_.path(), config::State{server_.url(), "i-12", "tvr_token"}));
    server_.on("checkin", FakeReply{200, R"({"next_checkin_s":1})"});
    server_.on("cases/poll", FakeReply{200, R"({"cases":[],"cancel":[]})"});
    const std::size_t checkins_before = server_.count("checkin");
    auto starts = std::make_shared<std::atomic<int>>(0);
    ServiceContext context;
    context.engines = engines_;
    context.clock = clock_;
    context.environment = [](std::string_view) { return std::optional<std::string>(); };
    context.exploration = [starts, row](client::AgentClient, std::string,
                                        std::shared_ptr<ServiceShared> shared) {
      const int start = starts->fetch_add(1) + 1;
      const bool throws = start <= row.throwing_starts;
      return scripted_exploration_start(std::move(shared), !throws || row.works_between, throws);
    };
    RunningService service(runtime_.executor(), settings(), std::move(context));
    // Nine starts are more than the old budget let the service live for; the back-offs pass on the
    // service's clock.
    const int wanted = 9;
    ASSERT_TRUE(tav::testing::eventually([&] {
      clock_->advance(seconds(1));
      return starts->load() >= wanted;
    })) << logged();
    // The service still checks in after them.
    const std::size_t checkins = server_.count("checkin");
    ASSERT_TRUE(tav::testing::eventually([&] {
      clock_->advance(seconds(1));
      return server_.count("checkin") >= checkins + 2;
    })) << logged();
    service.stop();
    const std::string lines = logged();
    EXPECT_THAT(lines, HasSubstr(R"(exploration poll failed: "the poll broke"; trying again in 2 s)"));
    std::vector<std::string> bodies;
    for (const auto& request : server_.requests("checkin")) bodies.push_back(request.body);
    bodies.erase(bodies.begin(), bodies.begin() + static_cast<std::ptrdiff_t>(checkins_before));
    const auto names_the_task = [](const std::string& body) {
      return body.find(R"("health":"degraded")") != std::string::npos &&
             body.find("the exploration poll keeps failing (") != std::string::npos;
    };
    if (row.named) {
      EXPECT_THAT(lines, HasSubstr(R"(exploration poll failed: "the poll broke"; trying again in 60 s)"));
      EXPECT_THAT(
          lines,
          HasSubstr("the exploration poll keeps failing: it ended with an exception 6 times in a row"));
      EXPECT_TRUE(std::any_of(bodies.begin(), bodies.end(), names_the_task));
    } else {
      // Each failure came after the task's work: the back-off started again every time.
      EXPECT_THAT(lines, Not(HasSubstr("trying again in 4 s")));
      EXPECT_THAT(lines, Not(HasSubstr("keeps failing")));
      EXPECT_FALSE(std::any_of(bodies.begin(), bodies.end(), names_the_task));
    }
    // A task that did its work again is no longer named; one that never does still is.
    EXPECT_EQ(names_the_task(bodies.back()), row.throwing_starts == kForever) << bodies.back();
  }
}

// A stop lost every result that lived in memory only, without a line: the monitors' outbox, and
// the case results that the spool could not write (0 of 3 reached the server after a restart). They
// are posted within the stop's grace, or each is named as lost.
TEST_F(ServiceTest, AStopPostsTheResultsHeldInMemoryOrNamesEachOneLost) {
  struct Row {
    const char* what;
    // Monitor results in the outbox; else a case result that the spool holds in memory.
    bool monitor;
    // The server stores results again by the stop.
    bool answers;
  };
  const Row rows[] = {
      {"monitor results, stored at the stop", true, true},
      {"monitor results, refused at the stop", true, false},
      {"a case result in memory, stored at the stop", false, true},
      {"a case result in memory, refused at the stop", false, false},
  };
  const std::filesystem::path cases_folder = state_dir_.path() / "cases";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    log_.clear();
    ASSERT_TRUE(
        config::write_state_file(state_dir_.path(), config::State{server_.url(), "i-13", "tvr_token"}));
    std::filesystem::remove_all(cases_folder);
    engines_ = std::make_shared<tav::testing::FakeEngines>();
    server_.on("results", FakeReply{503, "busy"});
    server_.on("cases/poll", FakeReply{200, R"({"cases":[],"cancel":[]})"});
    if (row.monitor) {
      std::string config = config_json(1, {"tick"});
      config.replace(config.find(R"("interval":"1h")"), 15, R"("interval":"1s")");
      server_.on("checkin", FakeReply{200, R"({"next_checkin_s":3600,"desired_artifact":"art-h"})"});
      server_.on("config", FakeReply{200, config});
      engines_->run = [this](
                          runner::run::RunEngine, const runner::run::RunInput& input,
                          const runner::run::RunOptions&) -> boost::asio::awaitable<runner::api::RunResult> {
        runner::api::RunResult result;
        result.run_id = Uuid::new_v7();
        result.test = input.name;
        result.monitor = input.monitor;
        result.started_at = clock_->now();
        result.result = runner::api::RunOutcome::Passed;
        co_return result;
      };
    } else {
      // A state folder whose `cases` cannot be a folder: the spool keeps its results in memory.
      tav::testing::write_file(cases_folder, "not a folder");
      server_.on("checkin", FakeReply{200, R"({"next_checkin_s":3600})"});
      server_.queue("cases/poll", FakeReply{200, service_testing::one_case_poll_json(
                                                     "0190f1a2-0000-7000-8000-000000000013", 2)});
    }
    const std::size_t posts_before = server_.count("results");
    RunningService service(runtime_.executor(), settings(), manual_context());
    // A post of a result was refused: the upload holds it.
    ASSERT_TRUE(tav::testing::eventually([&] {
      clock_->advance(seconds(1));
      return server_.count("results") > posts_before;
    })) << logged();
    if (row.answers) server_.serve_results();
    service.stop();
    std::vector<std::string> held;
    const auto posts = server_.requests("results");
    for (std::size_t index = posts_before; index < posts.size(); ++index) {
      for (const auto& id : testing::parse_results_post(posts[index]).run_ids) {
        if (std::find(held.begin(), held.end(), id) == held.end()) held.push_back(id);
      }
    }
    ASSERT_FALSE(held.empty());
    const std::string lines = logged();
    EXPECT_THAT(lines, HasSubstr("posting the results held in memory before the stop"));
    const auto stored = server_.stored();
    for (const std::string& id : held) {
      SCOPED_TRACE(id);
      if (row.answers) {
        EXPECT_TRUE(stored.contains(id));
        EXPECT_THAT(lines, Not(HasSubstr("lost at the stop")));
      } else {
        EXPECT_THAT(
            lines, HasSubstr(R"(a result held in memory is lost at the stop: HTTP 503: "busy" run_id=)" + id +
                             (row.monitor ? R"( monitor="tick")"
                                          : " case=0190f1a2-0000-7000-8000-000000000013 attempt=2")));
      }
    }
    server_.on("results", FakeReply{503, "busy"});
  }
  std::filesystem::remove_all(cases_folder);
}

// At the stop one post was sent after another, each within what was left of the grace: a post that
// the server held used the whole grace, and every result behind it was named lost unposted.
TEST_F(ServiceTest, APostThatTheServerHoldsAtTheStopLeavesTheGraceToTheOthers) {
  auto held = shared();
  std::vector<std::string> ids;
  for (int index = 0; index < 3; ++index) {
    runner::api::RunResult result;
    result.run_id = Uuid::new_v7();
    result.test = "test tick";
    result.monitor = "tick";
    result.started_at = clock_->now();
    result.result = runner::api::RunOutcome::Passed;
    ids.push_back(result.run_id.to_string());
    held->outbox.push(std::move(result), clock_->now());
  }
  // The first post to arrive is held for as long as the server lives; the others are stored.
  server_.queue("results", FakeReply{200, "", {}, testing::FakeFault::Stall});
  server_.serve_results();
  std::thread ending([&] {
    // The grace ends once the others are in, or when only a hang would have let them in.
    (void)tav::testing::eventually([&] { return server_.stored().size() == 2; });
    tav::testing::eventually([&] { return clock_->sleepers() > 0; });
    clock_->advance(kStopPostGrace);
  });
  auto posted = runtime_.run(post_held_results(client(), "tvr_token", held, nullptr, clock_));
  ending.join();
  ASSERT_TRUE(posted);
  const auto stored = server_.stored();
  EXPECT_EQ(stored.size(), 2u);
  const std::string lines = logged();
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    if (stored.contains(id)) {
      EXPECT_THAT(lines, Not(HasSubstr("run_id=" + id)));
    } else {
      EXPECT_THAT(lines,
                  HasSubstr("a result held in memory is lost at the stop: the stop's grace ended before "
                            "it was posted run_id=" +
                            id + R"( monitor="tick")"));
    }
  }
}

// A monitor run under way at a stop was left to run on: the engines closed after the service, and
// it was logged "run finished … result=failed … net::ERR_ABORTED", the stop's own abort shown as a
// failure of the page, its result neither posted nor named lost. The stop lets go of it and names it.
TEST_F(ServiceTest, AStopNamesTheMonitorRunItCutsShort) {
  ASSERT_TRUE(config::write_state_file(state_dir_.path(), config::State{server_.url(), "i-17", "tvr_token"}));
  std::string config = config_json(1, {"tick"});
  config.replace(config.find(R"("interval":"1h")"), 15, R"("interval":"1s")");
  server_.on("checkin", FakeReply{200, R"({"next_checkin_s":3600,"desired_artifact":"art-17"})"});
  server_.on("config", FakeReply{200, config});
  server_.on("cases/poll", FakeReply{200, R"({"cases":[],"cancel":[]})"});
  server_.serve_results();
  engines_->runs_hold = true;
  RunningService service(runtime_.executor(), settings(), manual_context());
  // The tick comes on the service's clock; the run then holds until it is let go of.
  ASSERT_TRUE(tav::testing::eventually([&] {
    if (engines_->runs.load() == 0) clock_->advance(milliseconds(500));
    return engines_->runs.load() == 1;
  })) << logged();
  service.stop();
  EXPECT_TRUE(tav::testing::eventually([&] {
    return logged().find("monitor run abandoned") != std::string::npos;
  })) << logged();
  const std::string lines = logged();
  EXPECT_THAT(lines,
              HasSubstr("monitor run abandoned: the runner let go of its run, and no result is posted for "
                        R"(it monitor="tick" test="test tick" ran_ms=)"));
  EXPECT_THAT(lines, Not(HasSubstr("run finished monitor=")));
  EXPECT_THAT(lines, Not(HasSubstr("lost at the stop")));
  EXPECT_EQ(server_.count("results"), 0u);
}

// A server answer that could not be allocated as it was read held its request for the whole
// request time-out (two minutes), and the log said only "timed out". The failed allocation ends the
// request at once: the check-in logs it and is tried again after its back-off.
TEST_F(ServiceTest, AnAnswerThatCannotBeAllocatedIsLoggedAndTriedAgainAfterTheBackOff) {
  ASSERT_TRUE(config::write_state_file(state_dir_.path(), config::State{server_.url(), "i-9", "tvr_token"}));
  // Memory for a kilobyte of an answer; the first check-in's answer carries a member of eight.
  runner::http::set_body_memory_for_test(1024);
  struct MemoryBack {
    ~MemoryBack() { runner::http::set_body_memory_for_test(0); }
  } memory_back;
  server_.queue("checkin",
                FakeReply{200, R"({"next_checkin_s":3600,"padding":")" + std::string(8192, 'x') + R"("})"});
  server_.on("checkin", FakeReply{200, R"({"next_checkin_s":3600})"});
  ServiceContext context;
  context.engines = engines_;
  context.clock = clock_;
  context.environment = [](std::string_view) { return std::optional<std::string>(); };

  RunningService service(runtime_.executor(), settings(), std::move(context));
  // The back-off passes on the service's clock.
  EXPECT_TRUE(tav::testing::eventually([&] {
    clock_->advance(seconds(1));
    return server_.count("checkin") >= 2;
  }));
  service.stop();
  EXPECT_THAT(logged(), HasSubstr(R"(checkin failed: "std::bad_alloc"; trying again in 2 s)"));
  EXPECT_THAT(logged(), Not(HasSubstr("timed out")));
}

// The wait before the next check-in did not watch the desktop: a session that locked or a holder
// that changed waited for the server's interval.
TEST_F(ServiceTest, AChangeOfTheDesktopChecksInAtOnce) {
  ASSERT_TRUE(config::write_state_file(state_dir_.path(), config::State{server_.url(), "i-7", "tvr_token"}));
  server_.on("checkin", FakeReply{200, R"({"next_checkin_s":3600})"});
  wire::DesktopStatus desktop;
  desktop.enabled = true;
  desktop.available = true;
  desktop.state = wire::SessionState::Active;
  engines_->set_desktop(desktop);
  ServiceContext context;
  context.engines = engines_;
  context.clock = clock_;
  context.environment = [](std::string_view) { return std::optional<std::string>(); };

  RunningService service(runtime_.executor(), settings(), std::move(context));
  ASSERT_TRUE(server_.wait_for("checkin", 1));
  desktop.available = false;
  desktop.state = wire::SessionState::Locked;
  engines_->set_desktop(desktop);
  // The watch looks again each time its pause has passed on the service's clock; the server's hour
  // is far off.
  EXPECT_TRUE(tav::testing::eventually([&] {
    clock_->advance(seconds(1));
    return server_.count("checkin") >= 2;
  }));
  EXPECT_THAT(logged(), HasSubstr("checking in: the desktop's state changed"));
  EXPECT_THAT(server_.requests("checkin").at(1).body, HasSubstr(R"("state":"locked")"));
}

// Under the Windows service a logon, an unlock or a console hand-off wakes the check-in at once,
// however long the server asked the runner to wait.
TEST_F(ServiceTest, ASessionChangeWakesTheCheckInAtOnce) {
  ASSERT_TRUE(config::write_state_file(state_dir_.path(), config::State{server_.url(), "i-5", "tvr_token"}));
  server_.on("checkin", FakeReply{200, R"({"next_checkin_s":3600})"});
  ServiceContext context;
  context.engines = engines_;
  context.clock = std::make_shared<time::SystemClock>();
  context.environment = [](std::string_view) { return std::optional<std::string>(); };
  context.session_change = std::make_shared<async::Notify>();
  const auto session_change = context.session_change;

  RunningService service(runtime_.executor(), settings(), std::move(context));
  ASSERT_TRUE(server_.wait_for("checkin", 1));
  session_change->notify();
  EXPECT_TRUE(server_.wait_for("checkin", 2));
}

}  // namespace
}  // namespace tav::agent::service
