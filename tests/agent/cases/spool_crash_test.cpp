// The spool's promise under crashes: the runner's case side is killed with SIGKILL at hundreds of
// random moments between the end of its cases and the server's receipts (while a result is
// written, between the write and the post, during the post, after the post before the receipt is
// recorded), started again each time, and in the end every result has reached the server exactly
// once as a stored result, intact, with nothing left behind and nothing set aside.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include "crash_results.h"
#include "testing/fake_agent_server.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace tav::agent::cases {
namespace {

using crash_testing::crash_evidence;
using crash_testing::crash_id;
namespace fs = std::filesystem;

pid_t start_helper(const fs::path& state_dir, const std::string& url, int until) {
  std::vector<std::string> words = {TAV_SPOOL_CRASH_HELPER, state_dir.string(), url, std::to_string(until)};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, TAV_SPOOL_CRASH_HELPER, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

TEST(SpoolCrashSafety, EveryResultReachesTheServerExactlyOnceWhereverTheRunnerIsKilled) {
  testing::FakeAgentServer server;
  server.serve_results();
  testing::TempDir dir("spool-crash");
  const fs::path state_dir = dir.path() / "state";
  // The moments of the kills come from a seed that a failure names; TAV_CRASH_SEED replays one.
  const char* given = std::getenv("TAV_CRASH_SEED");
  const std::uint32_t seed =
      given ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
  std::cout << "spool crash seed " << seed << " (TAV_CRASH_SEED=" << seed << " replays it)\n";
  RecordProperty("seed", std::to_string(seed));
  SCOPED_TRACE(::testing::Message() << "TAV_CRASH_SEED=" << seed);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> moment_us(10'000, 200'000);
  constexpr int kBatch = 8;
  constexpr int kKills = 200;
  int until = kBatch;
  int kills = 0;
  for (int round = 0; kills < kKills && round < 20 * kKills; ++round) {
    const pid_t pid = start_helper(state_dir, server.url(), until);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(moment_us(random)));
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // It got everything answered before the kill: the next round finishes more cases.
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      until += kBatch;
      continue;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ++kills;
  }
  ASSERT_GE(kills, kKills);
  // A last run, not killed, takes up whatever the kills left.
  const pid_t pid = start_helper(state_dir, server.url(), until);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const auto stored = server.stored();
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(until));
  for (int index = 0; index < until; ++index) {
    const auto found = stored.find(crash_id(index, 0x7e).to_string());
    ASSERT_NE(found, stored.end()) << "result " << index << " never reached the server";
    EXPECT_EQ(found->second, 1) << "result " << index << " was stored more than once";
  }
  // Every post carried its evidence whole.
  for (const auto& request : server.requests("results")) {
    const auto post = testing::parse_results_post(request);
    ASSERT_EQ(post.run_ids.size(), 1u);
    const int index = Uuid::parse_any_form(post.run_ids[0]).value().bytes()[15] |
                      (Uuid::parse_any_form(post.run_ids[0]).value().bytes()[14] << 8);
    ASSERT_EQ(post.parts.size(), 3u);
    EXPECT_EQ(post.parts[1].body, crash_evidence(index, 0));
    EXPECT_EQ(post.parts[2].body, crash_evidence(index, 1));
  }
  std::string left;
  for (const auto& entry : fs::directory_iterator(state_dir / "cases"))
    left += entry.path().filename().string() + " ";
  EXPECT_EQ(left, "");
  std::string set_aside;
  if (fs::exists(state_dir / "cases-quarantine")) {
    for (const auto& entry : fs::recursive_directory_iterator(state_dir / "cases-quarantine")) {
      set_aside += entry.path().lexically_relative(state_dir).string() + " ";
    }
  }
  EXPECT_EQ(set_aside, "");
  std::cout << kills << " kills over " << until << " results; " << server.count("results") << " posts\n";
}

}  // namespace
}  // namespace tav::agent::cases
