// `tavolin-agent test run` end to end: the example checkout test against the example shop served
// on 127.0.0.1, and variants of it that fail, err or stop early.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "testing/agent_process.h"
#include "testing/temp_dir.h"
#include "testing/test_server.h"

namespace tav::e2e {
namespace {

using testing::exe::Finished;
using testing::exe::run_agent;

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class LocalRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::map<std::string, runner::testing::Route> routes;
    const fs::path shop = fs::path(TAV_SOURCE_DIR) / "examples" / "shop";
    for (const auto& entry : fs::directory_iterator(shop)) {
      const std::string name = entry.path().filename().string();
      const std::string type = name.ends_with(".css") ? "text/css" : "text/html; charset=utf-8";
      routes["/" + name] = runner::testing::Route{type, read_text(entry.path()), ""};
    }
    routes["/"] = routes["/index.html"];
    routes["/seen"].reply = [](const std::string&) {
      std::lock_guard lock(seen_mutex_);
      seen_.clear();
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(seen_in_, error))
        seen_.insert(entry.path().filename().string());
      return std::string("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    };
    server_ = new runner::testing::TestServer(std::move(routes));
  }
  static void TearDownTestSuite() { delete server_; }

  // Runs the example test, changed by `edit`, with the extra arguments. Its budget is the longest a
  // test may have: the instrumented agent on a loaded machine may take minutes over the checkout,
  // and no case here is about the budget.
  Finished run(const std::function<std::string(std::string)>& edit, std::vector<std::string> extra = {}) {
    const std::string test = replaced(read_text(fs::path(TAV_SOURCE_DIR) / "examples" / "checkout.toml"),
                                      "timeout = \"1m\"", "timeout = \"10m\"");
    const fs::path file = dir_.path() / "checkout.toml";
    std::ofstream(file) << edit(test);
    std::vector<std::string> args = {"test", "run", file.string(), "--param",
                                     "port=" + std::to_string(port())};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_agent(args, {{"TAVOLIN_NO_SANDBOX", "true"}});
  }

  static std::uint16_t port() {
    const std::string address = server_->address();
    return static_cast<std::uint16_t>(std::stoi(address.substr(address.find(':') + 1)));
  }

  static inline runner::testing::TestServer* server_ = nullptr;
  // The files in `seen_in_` when a run last asked for "/seen".
  static inline std::mutex seen_mutex_;
  static inline fs::path seen_in_;
  static inline std::set<std::string> seen_;
  tav::testing::TempDir dir_{"e2e-run"};
};

TEST_F(LocalRun, TheExamplePassesAndWritesItsEvidence) {
  const fs::path out = dir_.path() / "out";
  const Finished finished = run([](std::string test) { return test; }, {"--out", out.string()});
  ASSERT_EQ(finished.status, 0) << finished.out << finished.err;
  EXPECT_THAT(finished.out, StartsWith("shop-checkout: passed in ")) << finished.out;
  EXPECT_THAT(finished.out, HasSubstr(" ms (Chromium "));
  EXPECT_THAT(finished.out, HasSubstr("  01 sign in "));
  EXPECT_THAT(finished.out, HasSubstr("  05 place the order "));
  EXPECT_THAT(finished.out, HasSubstr("--- output\nThank you! Order 1042 is confirmed.\n"));
  EXPECT_THAT(finished.out, HasSubstr("evidence: " + out.string()));
  EXPECT_TRUE(fs::exists(out / "result.json"));
  EXPECT_THAT(read_text(out / "result.json"), HasSubstr("\"result\": \"passed\""));
}

// The run held every step's screenshot and snapshot until it ended, so that a run of 300 steps on an
// ordinary page took the agent past 150 MiB: each is on disk once its step has ended.
TEST_F(LocalRun, EachStepsEvidenceIsOnDiskOnceTheStepHasEnded) {
  const fs::path out = dir_.path() / "out";
  {
    std::lock_guard lock(seen_mutex_);
    seen_in_ = out;
  }
  const Finished finished = run(
      [](std::string test) {
        return replaced(std::move(test), "app.step('check the order');",
                        "app.step('check the order');\napp.request('GET', '/seen');");
      },
      {"--out", out.string()});
  ASSERT_EQ(finished.status, 0) << finished.out << finished.err;
  std::set<std::string> seen;
  {
    std::lock_guard lock(seen_mutex_);
    seen = seen_;
  }
  for (const char* file : {"01-sign-in.png", "01-sign-in.snapshot.json", "02-fill-the-cart.png",
                           "02-fill-the-cart.snapshot.json"}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(seen.contains(file)) << fmt::format("{}", fmt::join(seen, ", "));
    EXPECT_TRUE(fs::exists(out / file));
  }
  // What the run wrote as it went is what the result lists.
  const std::string result = read_text(out / "result.json");
  for (const auto& file : seen) {
    if (file != "downloads") {
      EXPECT_THAT(result, HasSubstr("\"part\": \"" + file + "\""));
    }
  }
  EXPECT_THAT(result, HasSubstr("\"part\": \"03-check-the-order.png\""));
}

TEST_F(LocalRun, AFailingCheckFailsItsStepAndTheRun) {
  const Finished finished = run([](std::string test) {
    return replaced(std::move(test), "app.expectText('#total', '€44.40');",
                    "app.expectText('#total', '€1.00', { timeout: 200 });");
  });
  EXPECT_EQ(finished.status, 1) << finished.out << finished.err;
  EXPECT_THAT(finished.out, StartsWith("shop-checkout: failed in "));
  EXPECT_THAT(finished.out, HasSubstr("failed (line 15): "));
  EXPECT_THAT(finished.out, HasSubstr("  04 ship "));
}

// Past the budget of steps, the report had numbered the kept steps as they were kept: the step that
// failed after 5,000 rows of 250-byte names, the 5,003rd, read "3356 check the order".
TEST_F(LocalRun, TheReportNumbersEachStepAsItRanPastTheStepBudget) {
  const Finished finished = run([](std::string test) {
    test = replaced(std::move(test), "app.step('check the order');",
                    "for (let i = 0; i < 5000; i++) app.step('row ' + i + ' ' + 'x'.repeat(240));\n"
                    "app.step('check the order');");
    return replaced(std::move(test), "app.expectText('#total', '€44.40');",
                    "app.expectText('#total', '€1.00', { timeout: 200 });");
  });
  EXPECT_EQ(finished.status, 1) << finished.err;
  // The report is of some 3,300 rows: only the rows sought are shown when they are missing.
  for (const char* row : {"\n  03 row 0 x", "\n  5003 check the order "}) {
    SCOPED_TRACE(row);
    EXPECT_NE(finished.out.find(row), std::string::npos);
  }
}

TEST_F(LocalRun, AScriptErrorIsAnErrorAndStepOptionStopsEarly) {
  const Finished thrown = run([](std::string test) {
    return replaced(std::move(test), "app.step('ship');",
                    "app.step('ship');\nthrow new Error('no shipping today');");
  });
  EXPECT_EQ(thrown.status, 2) << thrown.out << thrown.err;
  EXPECT_THAT(thrown.out, HasSubstr("no shipping today"));

  const Finished stopped = run([](std::string test) { return test; }, {"--step", "fill the cart"});
  EXPECT_EQ(stopped.status, 0) << stopped.out << stopped.err;
  EXPECT_THAT(stopped.out, HasSubstr("stopped after step \"fill the cart\""));
  EXPECT_THAT(stopped.out, HasSubstr("  03 check the order                        0 ms  not run\n"));
}

}  // namespace
}  // namespace tav::e2e
