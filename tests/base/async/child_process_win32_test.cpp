// The Windows form of the child processes, run under wine in CI: pipes both ways, exit codes,
// killing, the environment a child gets, and the command line it receives.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "async_test_support.h"
#include "base/async/child_process.h"
#include "base/async/child_process_win32.h"
#include "testing/win32/test_app.h"

namespace tav::async {
namespace {

namespace asio = boost::asio;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::read_all;
using testing::run_ok;

// The first argument selects what the test program does (echo, exit, args, env, names or sleep);
// the rest belong to that command.
ChildOptions app(std::vector<std::string> args) {
  ChildOptions options;
  options.program = tav::testing::win32::test_app_path();
  options.args = std::move(args);
  return options;
}

struct Finished {
  std::vector<std::string> out;
  // Empty when the spawn or the wait failed, so look before reading the exit code.
  std::optional<ExitStatus> status;
};

// With a place the child starts through win32::spawn_in, for instance under another token; without
// one it takes the same ChildProcess::spawn as other callers.
asio::awaitable<Finished> run_child(ChildOptions options,
                                    std::optional<win32::SpawnPlace> place = std::nullopt) {
  // No ?: around a co_await: g++ 12 miscompiles temporaries there.
  const auto executor = co_await asio::this_coro::executor;
  // Holds an error only until one of the two branches assigns the real result.
  IoResult<ChildProcess> child = error_code(asio::error::invalid_argument);
  if (place) {
    child = win32::spawn_in(executor, options, *place);
  } else {
    child = ChildProcess::spawn(executor, options);
  }
  if (!child) {
    ADD_FAILURE() << "spawn failed: " << child.error().message();
    co_return Finished{};
  }
  Finished finished;
  // Only standard output is collected; whatever a child writes to standard error does not appear
  // in the result.
  if (auto out = child.value().take_stdout()) finished.out = co_await read_all(*out);
  auto status = co_await child.value().wait();
  if (status) finished.status = status.value();
  co_return finished;
}

class ChildProcessWin32Test : public ::testing::Test {
 protected:
  Runtime runtime_{2};
};

TEST_F(ChildProcessWin32Test, EchoesLinesThroughOverlappedPipes) {
  auto scenario = []() -> asio::awaitable<std::vector<std::string>> {
    const auto executor = co_await asio::this_coro::executor;
    const ChildOptions options = app({"echo"});
    auto child = ChildProcess::spawn(executor, options);
    std::vector<std::string> lines;
    if (!child) {
      lines.push_back("spawn failed: " + child.error().message());
      co_return lines;
    }
    auto input = child.value().take_stdin();
    auto output = child.value().take_stdout();
    // The empty text checks that a bare line end crosses both pipes and comes back as an entry,
    // not as the end of the stream.
    const std::vector<std::string> lines_in = {"one", "two words", ""};
    for (const std::string& line : lines_in) {
      // All lines are written before any is read, which works because these few bytes fit into the
      // pipes; larger input would need a reader running alongside.
      auto written = co_await input->write_line(line);
      if (!written) {
        lines.push_back("write failed");
        co_return lines;
      }
    }
    // The end of the input lets the program finish, and so lets read_all below return.
    input->close();
    lines = co_await read_all(*output);
    auto status = co_await child.value().wait();
    // The outcome goes in as a last entry, so one comparison covers both the lines and the exit.
    lines.push_back(status && status.value().is_success() ? "exit 0" : "bad exit");
    co_return lines;
  };
  EXPECT_THAT(run_ok(runtime_, scenario()), ElementsAre("one", "two words", "", "exit 0"));
}

TEST_F(ChildProcessWin32Test, ReportsTheExitCode) {
  const auto finished = run_ok(runtime_, run_child(app({"exit", "7"})));
  ASSERT_TRUE(finished.status);
  EXPECT_EQ(finished.status->exit_code, 7);
}

TEST_F(ChildProcessWin32Test, ArgumentsArriveExactlyAsGiven) {
  // A Windows process receives one command line and splits it itself, so each text but the first
  // is one that plain joining could spoil: blanks and tabs split, an empty argument vanishes,
  // quotes and the backslashes before them are consumed, and the last one needs wide characters.
  const std::vector<std::string> args = {"plain",      "two words",       "",          "quote\"inside",
                                         "trailing\\", "back\\\\\"slash", "tab\there", "ünïcode"};
  // The leading "args" is the command and is not printed back: nine arguments go in, eight lines
  // come out.
  std::vector<std::string> given = {"args"};
  given.insert(given.end(), args.begin(), args.end());
  EXPECT_THAT(run_ok(runtime_, run_child(app(given))).out, ElementsAreArray(args));
}

TEST_F(ChildProcessWin32Test, TheTokenSecretsAndDesktopPasswordNeverReachTheChild) {
  // Static because putenv may keep the pointer and not a copy.
  static char token[] = "TAVOLIN_AGENT_TOKEN=hidden";
  static char secret[] = "TAVOLIN_SECRET_DB=hidden";
  static char kept[] = "TAV_ASYNC_TEST_KEPT=kept";
  ASSERT_EQ(::putenv(token), 0);
  ASSERT_EQ(::putenv(secret), 0);
  ASSERT_EQ(::putenv(kept), 0);
  EXPECT_THAT(run_ok(runtime_, run_child(app({"env", "TAVOLIN_AGENT_TOKEN"}))).out, ElementsAre("<unset>"));
  // Asked for in lower case: names match without case on Windows, so this would still find the
  // variable had it come through.
  EXPECT_THAT(run_ok(runtime_, run_child(app({"env", "tavolin_secret_db"}))).out, ElementsAre("<unset>"));
  EXPECT_THAT(run_ok(runtime_, run_child(app({"env", "TAV_ASYNC_TEST_KEPT"}))).out, ElementsAre("kept"));
  ChildOptions given = app({"env", "TAVOLIN_DESKTOP_PASSWORD"});
  // Handing the password over explicitly must not get it past the filter either.
  given.environment = {{"TAVOLIN_DESKTOP_PASSWORD", "hidden"}};
  EXPECT_THAT(run_ok(runtime_, run_child(given)).out, ElementsAre("<unset>"));
  ChildOptions changed = app({"env", "tav_async_test_kept"});
  // Must replace the inherited value and not add a second entry; the lookup uses another spelling
  // of the name to show they are one variable.
  changed.environment = {{"TAV_ASYNC_TEST_KEPT", "changed"}};
  EXPECT_THAT(run_ok(runtime_, run_child(changed)).out, ElementsAre("changed"));
}

// Windows keeps an environment block sorted by name without case; the variables a caller added once
// came after all of ours. (Wine adds variables of its own to a child's block, so only ours are looked
// at.)
TEST_F(ChildProcessWin32Test, TheChildsBlockIsSortedByName) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TAV_ASYNC_SORT_B", L"ours"));
  ChildOptions options = app({"names"});
  // Added out of order and in mixed case. A sort that minded case would put the lower-case name
  // last, as 't' follows 'T'; without case the order is a, B, C.
  options.environment = {{"TAV_ASYNC_SORT_C", "added"}, {"tav_async_sort_a", "added"}};
  std::vector<std::string> names;
  for (const std::string& name : run_ok(runtime_, run_child(options)).out) {
    // Both spellings are tested because starts_with minds case.
    if (name.starts_with("TAV_ASYNC_SORT_") || name.starts_with("tav_async_sort_")) names.push_back(name);
  }
  EXPECT_THAT(names, ElementsAre("tav_async_sort_a", "TAV_ASYNC_SORT_B", "TAV_ASYNC_SORT_C"));
  ::SetEnvironmentVariableW(L"TAV_ASYNC_SORT_B", nullptr);
}

// A child under a user's token once got the caller's environment (a service's, say) instead of that
// user's own.
TEST_F(ChildProcessWin32Test, AChildUnderATokenGetsThatUsersEnvironment) {
  // Set only in this process, not in the user's stored variables, so it tells the two sources of
  // an environment apart.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TAV_ASYNC_CALLER_ONLY", L"ours"));
  HANDLE token = nullptr;
  // Our own token will do: the user is the same, but an environment made for the token does not
  // include what this process has set. The access rights are those Windows wants of a token that
  // starts a process.
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY,
                                 &token));
  win32::SpawnPlace place;
  place.token = token;
  ChildOptions options = app({"env", "TAV_ASYNC_CALLER_ONLY"});
  EXPECT_THAT(run_ok(runtime_, run_child(options, place)).out, ElementsAre("<unset>"));
  // The counterpart: the same options without a token inherit the variable, so "<unset>" above is
  // due to the token alone.
  EXPECT_THAT(run_ok(runtime_, run_child(options)).out, ElementsAre("ours"));
  ::CloseHandle(token);
  ::SetEnvironmentVariableW(L"TAV_ASYNC_CALLER_ONLY", nullptr);
}

TEST_F(ChildProcessWin32Test, KillEndsTheChild) {
  auto scenario = []() -> asio::awaitable<bool> {
    const auto executor = co_await asio::this_coro::executor;
    const ChildOptions options = app({"sleep"});
    auto child = ChildProcess::spawn(executor, options);
    if (!child) co_return false;
    if (!child.value().kill()) co_return false;
    auto status = co_await child.value().wait();
    // Asks only for a status that is not a success, not for a particular exit code.
    co_return status && !status.value().is_success();
  };
  EXPECT_TRUE(run_ok(runtime_, scenario()));
}

TEST_F(ChildProcessWin32Test, AMissingProgramIsAnErrorAndABadTextIsRefused) {
  auto scenario = []() -> asio::awaitable<std::vector<bool>> {
    const auto executor = co_await asio::this_coro::executor;
    ChildOptions missing;
    missing.program = "Z:\\no\\such\\program.exe";
    // The length of 3 keeps the NUL and the b in the argument.
    ChildOptions nul = app({std::string("a\0b", 3)});
    ChildOptions quote = app({});
    // A quote inside the program name would end its quoted part of the command line too early.
    quote.program = "bad\"name.exe";
    std::vector<bool> refused;
    refused.push_back(!ChildProcess::spawn(executor, missing));
    refused.push_back(!ChildProcess::spawn(executor, nul));
    refused.push_back(!ChildProcess::spawn(executor, quote));
    co_return refused;
  };
  EXPECT_THAT(run_ok(runtime_, scenario()), ElementsAre(true, true, true));
}

TEST(CommandLine, QuotesWhatTheRuntimeWouldSplitOrUnescape) {
  EXPECT_EQ(win32::command_line("C:\\p.exe", {"a", "b c", "", "x\"y", "d\\", "e\\\"f"}),
            L"\"C:\\p.exe\" a \"b c\" \"\" \"x\\\"y\" d\\ \"e\\\\\\\"f\"");
}

}  // namespace
}  // namespace tav::async
