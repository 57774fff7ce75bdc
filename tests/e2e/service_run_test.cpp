// `tavolin-agent run` end to end against a fake test server on 127.0.0.1: the runner enrols,
// checks in, applies the configuration it is given, runs its monitor (a browser test against a
// page served here) and posts the result; Ctrl-C then stops it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/agent_process.h"
#include "testing/eventually.h"
#include "testing/fake_agent_server.h"
#include "testing/temp_dir.h"
#include "testing/test_server.h"

namespace tav::e2e {
namespace {

using tav::testing::FakeReply;
using ::testing::HasSubstr;
using testing::exe::Agent;

// `tavolin-agent run` against `server`, enrolling with a token, its state under `dir`.
Agent enrolling_agent(const tav::testing::FakeAgentServer& server, const std::filesystem::path& dir) {
  return Agent({"run"},
               {{"TAVOLIN_SERVER_URL", server.url()},
                {"TAVOLIN_ENROLLMENT_TOKEN", "enrol-e2e"},
                {"TAVOLIN_STATE_DIR", (dir / "state").string()},
                {"TAVOLIN_NO_SANDBOX", "true"}},
               dir);
}

TEST(ServiceRun, EnrolsChecksInRunsItsMonitorAndPostsTheResult) {
  runner::testing::TestServer page(runner::testing::TestServer::html(
      {{"/", "<!doctype html><title>Status</title><h1 id=\"state\">All systems go</h1>"}}));
  const std::string port = page.address().substr(page.address().find(':') + 1);

  tav::testing::FakeAgentServer server;
  server.on("enroll",
            FakeReply{200, R"({"token":"tvr_e2e","pending_approval":false,"instance_id":"i-e2e"})"});
  server.on("checkin", FakeReply{200, R"({"next_checkin_s":1,"desired_artifact":"artifact-1"})"});
  const std::string script =
      "app.step('look'); app.expectText('#state', 'All systems go'); "
      "print(app.readText('#state'));";
  server.on("config",
            FakeReply{200, R"({"abi":1,"revision":3,"monitors":[{"name":"status","interval":"2s",)"
                           R"("timeout":"60s","test":{"name":"status page","timeout":"60s",)"
                           R"("browser":{"startUrl":"http://127.0.0.1:)" +
                               port + R"(/"},"script":")" + script + R"(","script_hash":"h1"}}]})"});
  server.on("results", FakeReply{200, R"({"items":[]})"});

  tav::testing::TempDir dir("e2e-service");
  Agent agent = enrolling_agent(server, dir.path());
  ASSERT_TRUE(server.wait_for("results", 1, std::chrono::seconds(120))) << agent.err();
  const auto posted = server.requests("results").at(0);
  EXPECT_EQ(posted.headers.at("authorization"), "Bearer tvr_e2e");
  EXPECT_THAT(posted.body, HasSubstr("\"monitor\":\"status\""));
  EXPECT_THAT(posted.body, HasSubstr("\"result\":\"passed\"")) << posted.body;
  EXPECT_THAT(posted.body, HasSubstr("All systems go"));
  EXPECT_GE(server.count("checkin"), 1u);
  EXPECT_EQ(server.requests("enroll").at(0).headers.at("authorization"), "Bearer enrol-e2e");

  agent.press_ctrl_c();
  EXPECT_EQ(agent.wait(), 0) << agent.err();
  EXPECT_THAT(agent.err(), HasSubstr("stopping"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "state" / "state.json"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "state" / "config.json"));
}

// A poll's answer that hands out one case, attempt 2, of a browser test with `script` (JSON-safe
// text) against the page on 127.0.0.1:`port`.
std::string case_dispatch(const std::string& case_id, const std::string& port, const std::string& script) {
  return R"({"cases":[{"case":")" + case_id +
         R"(","attempt":2,"run":"0190f1a2-0000-7000-8000-0000000000ff","revision":5,"test":{"name":"basket",)"
         R"("timeout":"10m","browser":{"startUrl":"http://127.0.0.1:)" +
         port + R"(/"},"script":")" + script +
         R"(","script_hash":"h5"},"bounds":{"timeout_ms":600000,"max_actions":100,"max_wait_ms":60000,)"
         R"("max_output":65536,"max_evidence":1048576}}],"cancel":[]})";
}

TEST(ServiceRun, RunsAClaimedCaseReportsItsStartSpoolsAndUploadsItsResult) {
  runner::testing::TestServer page(runner::testing::TestServer::html(
      {{"/", "<!doctype html><title>Shop</title><h1 id=\"basket\">3 items</h1>"}}));
  const std::string port = page.address().substr(page.address().find(':') + 1);
  const std::string case_id = "0190f1a2-0000-7000-8000-00000000c0de";

  tav::testing::FakeAgentServer server;
  server.on("enroll",
            FakeReply{200, R"({"token":"tvr_e2e","pending_approval":false,"instance_id":"i-e2e"})"});
  server.on("checkin", FakeReply{200, R"({"next_checkin_s":1})"});
  const std::string script =
      "app.step('basket'); app.expectText('#basket', '3 items'); print(app.readText('#basket'));";
  const std::string dispatch = case_dispatch(case_id, port, script);
  auto dispatched = std::make_shared<std::atomic<bool>>(false);
  server.on("cases/poll", [dispatch, dispatched](const tav::testing::FakeRequest& request) {
    // The start report offers nothing and lists the case as started: answered at once.
    if (request.body.find(R"("started":true)") == std::string::npos && !dispatched->exchange(true)) {
      return FakeReply{200, dispatch};
    }
    if (request.body.find(R"("capacity":{"browser":0,"desktop":false})") == std::string::npos) {
      // A server holds a poll open while it has nothing to dispatch.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return FakeReply{200, R"({"cases":[],"cancel":[]})"};
  });
  server.serve_results();

  tav::testing::TempDir dir("e2e-cases");
  Agent agent = enrolling_agent(server, dir.path());
  ASSERT_TRUE(server.wait_for("results", 1, std::chrono::seconds(120))) << agent.err();
  const auto posted = server.requests("results").at(0);
  EXPECT_EQ(posted.headers.at("authorization"), "Bearer tvr_e2e");
  EXPECT_THAT(posted.body, HasSubstr(R"("case":")" + case_id + R"(","attempt":2)"));
  EXPECT_THAT(posted.body, HasSubstr(R"("result":"passed")")) << posted.body;
  EXPECT_THAT(posted.body, HasSubstr("3 items"));
  // The case was reported as started before it ran.
  bool reported = false;
  for (const auto& poll : server.requests("cases/poll")) {
    reported = reported || poll.body == R"({"capacity":{"browser":0,"desktop":false},"held":[{"case":")" +
                                            case_id + R"(","attempt":2,"started":true}]})";
  }
  EXPECT_TRUE(reported);
  // The receipt is recorded once the server has answered; then the agent settles the entry.
  tav::testing::eventually([&] { return agent.err().find("case result uploaded") != std::string::npos; });
  EXPECT_EQ(server.stored().size(), 1u);

  agent.press_ctrl_c();
  EXPECT_EQ(agent.wait(), 0) << agent.err();
  EXPECT_THAT(agent.err(), HasSubstr("case claimed case=" + case_id));
  EXPECT_THAT(agent.err(), HasSubstr("case result uploaded"));
  // Its receipt settled it: nothing stays in the spool.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "state" / "cases"));
}

// A case whose script meets one of the engine's limits ended the whole service with SIGSEGV: the
// case was never answered, and every other run of the process ended with it. A value nested
// 50,000 deep, serialised, recursed in C past the native stack; a regular expression that filled
// the memory could not make its error either, and the throw recursed until the stack ran out
// (about every other time, by where the limit fell: each such case runs twice, after a little
// more memory the second time). Each now errs with the engine's error, and the service takes its
// next case.
TEST(ServiceRun, ACaseThatMeetsAnEngineLimitErrsAndTheServiceTakesTheNextCase) {
  runner::testing::TestServer page(runner::testing::TestServer::html(
      {{"/", "<!doctype html><title>Shop</title><h1 id=\"basket\">3 items</h1>"}}));
  const std::string port = page.address().substr(page.address().find(':') + 1);
  struct Case {
    std::string script;
    const char* error;
  };
  std::vector<Case> hostile = {
      {"app.step('deep'); let t = []; for (let i = 0; i < 50000; i++) t = [t]; "
       "print(JSON.stringify({a: t}).length);",
       "InternalError: stack overflow"}};
  for (int run = 0; run < 2; ++run) {
    // Most of the memory is taken in one piece, so that the matches fill the rest sooner.
    const std::string fill =
        "app.step('fill'); const fill = ' '.repeat(" + std::to_string(50000000 + 24 * run) + "); ";
    hostile.push_back(
        {fill + "print([...'ab'.repeat(1 << 21).matchAll(/a/g)].length);", "InternalError: out of memory"});
    hostile.push_back(
        {fill + "print('ab'.repeat(1 << 22).replace(/a/g, 'xy').length);", "InternalError: out of memory"});
  }

  tav::testing::FakeAgentServer server;
  server.on("enroll",
            FakeReply{200, R"({"token":"tvr_e2e","pending_approval":false,"instance_id":"i-e2e"})"});
  server.on("checkin", FakeReply{200, R"({"next_checkin_s":1})"});
  std::vector<std::string> case_ids;
  std::vector<std::string> dispatches;
  for (std::size_t index = 0; index <= hostile.size(); ++index) {
    case_ids.push_back("0190f1a2-0000-7000-8000-00000000de0" + std::to_string(index));
    dispatches.push_back(case_dispatch(case_ids.back(), port,
                                       index < hostile.size()
                                           ? hostile[index].script
                                           : "app.step('basket'); app.expectText('#basket', '3 items');"));
  }
  auto handed = std::make_shared<std::atomic<std::size_t>>(0);
  server.on("cases/poll", [&server, dispatches, handed](const tav::testing::FakeRequest& request) {
    // The next case only once the one before has its result: the service must go on after it.
    const bool offers = request.body.find(R"("browser":0,)") == std::string::npos;
    const std::size_t next = handed->load();
    if (offers && next < dispatches.size() && server.count("results") >= next) {
      handed->store(next + 1);
      return FakeReply{200, dispatches[next]};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return FakeReply{200, R"({"cases":[],"cancel":[]})"};
  });
  server.serve_results();

  tav::testing::TempDir dir("e2e-limit-case");
  Agent agent = enrolling_agent(server, dir.path());
  ASSERT_TRUE(server.wait_for("results", dispatches.size(), std::chrono::seconds(240))) << agent.err();
  for (std::size_t index = 0; index < hostile.size(); ++index) {
    SCOPED_TRACE(hostile[index].script);
    const auto posted = server.requests("results").at(index);
    EXPECT_THAT(posted.body, HasSubstr(R"("case":")" + case_ids[index] + R"(")"));
    EXPECT_THAT(posted.body, HasSubstr(R"("result":"error")")) << posted.body;
    EXPECT_THAT(posted.body, HasSubstr(hostile[index].error));
  }
  const auto next = server.requests("results").at(hostile.size());
  EXPECT_THAT(next.body, HasSubstr(R"("case":")" + case_ids.back() + R"(")"));
  EXPECT_THAT(next.body, HasSubstr(R"("result":"passed")")) << next.body;
  agent.press_ctrl_c();
  EXPECT_EQ(agent.wait(), 0) << agent.err();
}

// `tavolin-agent explore` pairs by its code, serves a browser session that the server hands out
// (opened, stepped, closed) and, on Ctrl-C, unpairs and ends with success.
TEST(PairedRun, PairsServesABrowserSessionAndUnpairsOnCtrlC) {
  runner::testing::TestServer page(runner::testing::TestServer::html(
      {{"/",
        "<!doctype html><title>Desk</title><button id=go onclick=\"this.textContent='done'\">go</button>"}}));
  tav::testing::FakeAgentServer server;
  server.on("enroll", FakeReply{200, R"({"token":"tvr_pair","pending_approval":false,"instance_id":"i-p"})"});
  server.on("checkin", FakeReply{200, R"({"next_checkin_s":60})"});
  server.on("cases/poll", [](const tav::testing::FakeRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return FakeReply{200, R"({"cases":[],"cancel":[]})"};
  });
  server.on("unpair", FakeReply{204, ""});
  const std::string session = "0190f1a2-0000-7000-8000-00000000a001";
  const auto request = [&](const std::string& id, const std::string& op, const std::string& body) {
    return R"({"requests":[{"id":"0190f1a2-0000-7000-8000-00000000b00)" + id + R"(","session":")" + session +
           R"(","op":")" + op + R"(","body":)" + body + R"(}],"watch":[]})";
  };
  server.queue("explore/poll",
               FakeReply{200, request("1", "open", R"({"start_url":")" + page.url("/") + "\"}")});
  server.on("explore/poll", [](const tav::testing::FakeRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return FakeReply{200, R"({"requests":[],"watch":[]})"};
  });
  std::atomic<int> answers{0};
  server.on("explore/answers", [&](const tav::testing::FakeRequest&) {
    const int seen = ++answers;
    if (seen == 1)
      server.queue("explore/poll", FakeReply{200, request("2", "do", R"({"script":"app.click('#go');"})")});
    if (seen == 2) server.queue("explore/poll", FakeReply{200, request("3", "close", "{}")});
    return FakeReply{200, "{}"};
  });

  tav::testing::TempDir dir("e2e-explore");
  Agent agent({"explore", "--server-url", server.url(), "--pair", "code-e2e"},
              {{"TAVOLIN_NO_SANDBOX", "true"}}, dir.path());
  ASSERT_TRUE(server.wait_for("explore/answers", 3, std::chrono::seconds(120))) << agent.err();
  const auto posted = server.requests("explore/answers");
  EXPECT_THAT(posted.at(0).body, HasSubstr("\"result\":\"passed\"")) << posted.at(0).body;
  EXPECT_THAT(posted.at(1).body, HasSubstr("\\\"done\\\"")) << posted.at(1).body;
  EXPECT_THAT(posted.at(2).body, HasSubstr("\"answer\":{}"));
  EXPECT_EQ(server.requests("enroll").at(0).headers.at("authorization"), "Bearer code-e2e");
  EXPECT_EQ(posted.at(0).headers.at("authorization"), "Bearer tvr_pair");

  agent.press_ctrl_c();
  EXPECT_EQ(agent.wait(), 0) << agent.err();
  EXPECT_THAT(agent.out(),
              HasSubstr("Paired: this computer is your exploration runner (2 sessions at once, pages).\n"));
  EXPECT_THAT(agent.out(), HasSubstr("Unpairing\u2026\n"));
  EXPECT_EQ(server.count("unpair"), 1u);
}

// A stop is logged as a stop: every clean stop logged an ERROR for the case loops ("multiple
// exceptions") and a WARN for the cancelled exploration poll, and a stop while usage was being
// collected ended in SIGSEGV.
TEST(ServiceRun, AStopWhileUsageIsCollectedExitsCleanlyAndIsLoggedAsAStop) {
  tav::testing::FakeAgentServer server;
  server.on("checkin", FakeReply{200, R"({"next_checkin_s":60,"desired_artifact":"artifact-u"})"});
  server.on("config", FakeReply{200, R"({"abi":1,"revision":1,"monitors":[],"usage":{"object":"usage-1",)"
                                     R"("interval":"1h","port":0,"unmapped":"drop",)"
                                     R"("products":[{"name":"Office","match":["winword*"]}]}})"});
  server.on("cases/poll", FakeReply{200, R"({"cases":[],"cancel":[]})"});
  server.on("explore/poll", FakeReply{.fault = tav::testing::FakeFault::Stall});
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    tav::testing::TempDir dir("e2e-stop");
    const std::size_t polled = server.count("cases/poll");
    Agent agent({"run"},
                {{"TAVOLIN_SERVER_URL", server.url()},
                 {"TAVOLIN_AGENT_TOKEN", "tvr_e2e"},
                 {"TAVOLIN_INSTANCE_ID", "i-e2e"},
                 {"TAVOLIN_STATE_DIR", (dir.path() / "state").string()},
                 {"TAVOLIN_NO_SANDBOX", "true"},
                 {"NO_COLOR", "1"}},
                dir.path());
    ASSERT_TRUE(tav::testing::eventually([&] {
      return agent.err().find("collecting usage") != std::string::npos && server.count("cases/poll") > polled;
    })) << agent.err();
    agent.press_ctrl_c();
    EXPECT_EQ(agent.wait(), 0) << agent.err();
    const std::string err = agent.err();
    EXPECT_THAT(err, HasSubstr(" INFO tavolin_agent: stopping\n"));
    EXPECT_THAT(err, ::testing::Not(HasSubstr(" ERROR "))) << err;
    EXPECT_THAT(err, ::testing::Not(HasSubstr(" WARN "))) << err;
  }
}

}  // namespace
}  // namespace tav::e2e
