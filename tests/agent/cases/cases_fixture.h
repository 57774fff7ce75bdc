// What the case-side tests share: results and cases to order, and a fixture with scripted engines
// (their runs pass with a trace), a fake server, a runtime, a state directory
// and the captured log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/strand.hpp>
#include "agent/cases/cases_state.h"
#include "agent/runs/engines.h"
#include "agent/wire/case_poll.h"

#include "base/async/runtime.h"
#include "base/json/record.h"
#include "base/log/output.h"
#include "base/time/clock.h"
#include "base/time/rfc3339.h"
#include "testing/captured_log.h"
#include "testing/eventually.h"
#include "testing/fake_agent_server.h"
#include "testing/fake_engines.h"
#include "testing/temp_dir.h"

namespace tav::agent::cases_testing {

using tav::testing::eventually;

inline time::Timestamp at(std::string_view text) { return time::parse_rfc3339(text).value(); }

// A case result: `evidence` parts of the given contents.
inline runner::api::RunResult case_result(std::vector<std::string> evidence = {},
                                          std::optional<Uuid> case_id = Uuid::new_v4(),
                                          std::uint32_t attempt = 1) {
  runner::api::RunResult result;
  result.run_id = Uuid::new_v7();
  result.test = "checkout";
  result.started_at = at("2026-01-01T00:00:00Z");
  result.result = runner::api::RunOutcome::Passed;
  result.case_id = case_id;
  if (case_id) result.attempt = attempt;
  for (std::size_t index = 0; index < evidence.size(); ++index) {
    runner::api::Evidence part;
    part.part = "shot-" + std::to_string(index) + ".png";
    part.media_type = "image/png";
    part.bytes = std::move(evidence[index]);
    result.evidence.push_back(std::move(part));
  }
  return result;
}

// One dispatched case in its wire form; `test` is the test's JSON object.
inline std::string dispatched_case_json(const std::string& test, const std::string& extra = "",
                                        const std::string& case_id = "0190f1a2-0000-7000-8000-000000000001",
                                        std::uint32_t attempt = 1) {
  return R"({"case":")" + case_id + R"(","attempt":)" + std::to_string(attempt) +
         R"(,"run":"0190f1a2-0000-7000-8000-0000000000ff","revision":7,"test":)" + test + extra +
         R"(,"bounds":{"timeout_ms":30000,"max_actions":100,"max_wait_ms":5000,)" +
         R"("max_output":65536,"max_evidence":1048576}})";
}

// A poll answer that dispatches `cases` (each in its wire form) and cancels nothing.
inline std::string poll_answer_json(const std::vector<std::string>& cases) {
  std::string listed;
  for (const auto& entry : cases) listed += (listed.empty() ? "" : ",") + entry;
  return R"({"cases":[)" + listed + R"(],"cancel":[]})";
}

// A dispatched case read from its wire form; `test` is the test's JSON object.
inline wire::DispatchedCase dispatched_case(const std::string& test, const std::string& extra = "",
                                            std::string case_id = "0190f1a2-0000-7000-8000-000000000001",
                                            std::uint32_t attempt = 1) {
  const std::string body = poll_answer_json({dispatched_case_json(test, extra, case_id, attempt)});
  auto poll = wire::read_case_poll(body);
  EXPECT_TRUE(poll) << (poll ? "" : poll.error().text());
  return poll ? poll.value().cases.at(0) : wire::DispatchedCase{};
}

inline std::string browser_test(const std::string& secrets = "{}") {
  return R"({"name":"checkout","timeout":"30s","browser":{"startUrl":"http://127.0.0.1/"},"script":"",)"
         R"("script_hash":"h-1","environment":"staging","secrets":)" +
         secrets + "}";
}

inline std::string desktop_test() {
  return R"({"name":"ledger","timeout":"30s","desktop":{"app":"notepad"},"script":"","script_hash":"h-2"})";
}

// Spools `result` as a case run's end would, before the case side runs: the spool and its view.
inline void spool_result(cases::CasesState& state, runner::api::RunResult result) {
  state.spool.put(std::move(result));
  state.spool_view = cases::view_of(state.spool);
}

// Engines whose runs pass with a trace.
inline std::shared_ptr<tav::testing::FakeEngines> case_engines() {
  auto engines = std::make_shared<tav::testing::FakeEngines>();
  runner::api::Evidence trace;
  trace.part = "trace.zip";
  trace.media_type = "application/zip";
  trace.bytes = "trace bytes";
  engines->evidence.push_back(std::move(trace));
  return engines;
}

class CasesTest : public ::testing::Test {
 protected:
  std::string logged() { return log_.text(); }

  client::AgentClient client() const {
    return client::build_agent_client(server_.url(), client::TlsFiles{}).value();
  }

  std::shared_ptr<cases::CasesState> cases(std::uint32_t concurrency = 2,
                                           std::optional<spool::Spool> spool = std::nullopt) {
    return cases::new_cases_state(client(), "tvr_token", engines_, concurrency,
                                  spool ? std::move(*spool) : spool::open_spool(state_dir_.path()), clock_);
  }

  // Runs `task` on the agent strand, where the case side's state may be read and changed while
  // its tasks run.
  template <typename T>
  Result<T> on_agent(boost::asio::awaitable<T> task) {
    return runtime_.run(async::on_strand(agent_strand_, std::move(task)));
  }
  // `read()`'s value, read on the agent strand.
  template <typename Read>
  auto on_agent_read(Read read) -> std::invoke_result_t<Read&> {
    auto reading = [](Read look) -> boost::asio::awaitable<std::invoke_result_t<Read&>> { co_return look(); };
    return on_agent(reading(std::move(read))).value();
  }

  tav::testing::CapturedLog log_;
  testing::FakeAgentServer server_;
  testing::TempDir state_dir_{"cases"};
  std::shared_ptr<tav::testing::FakeEngines> engines_ = case_engines();
  std::shared_ptr<time::ManualClock> clock_ =
      std::make_shared<time::ManualClock>(at("2026-01-01T00:00:00.250Z"));
  async::Runtime runtime_{2};
  // The strand that owns the case side's state in these tests, as the service's own strand does.
  boost::asio::any_io_executor agent_strand_ = boost::asio::make_strand(runtime_.executor());
};

}  // namespace tav::agent::cases_testing
