/*
 * Starts real programs through ChildProcess and checks their pipes, exit status, signals,
 * environment and descriptors. Most scenarios are coroutines that spawn on the current executor,
 * take the pipe ends they need, read to the end of the stream and then wait for the status. run_ok
 * drives them on a Runtime and hands the result to the test body. ASSERT macros belong in that
 * body, because they leave with a plain return, which a coroutine may not contain.
 */
#include "base/async/child_process.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/asio/error.hpp>

#include "async_test_support.h"
#include "base/async/notify.h"
#include "base/async/timeout.h"

namespace tav::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using boost::system::error_code;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::fail_on_exception;
using testing::FailsWithCode;
using testing::let_others_run;
using testing::read_all;
using testing::run_ok;

// The script travels as a single argument after -c, so the shell does the parsing and tests can
// use redirections, builtins and $$.
ChildOptions shell(std::string script) {
  ChildOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", std::move(script)};
  return options;
}

// What a finished child left: its output and error lines and its exit status.
struct Finished {
  std::vector<std::string> out;
  std::vector<std::string> err;
  // Stays empty when the spawn or the wait failed, so a comparison with an expected status then
  // fails.
  std::optional<ExitStatus> status;
};

// Takes the options by value: the coroutine body starts only when it is awaited, and a reference
// to the caller's temporary could be dead by then.
asio::awaitable<Finished> run_child(ChildOptions options) {
  auto child = ChildProcess::spawn(co_await asio::this_coro::executor, options);
  if (!child) {
    ADD_FAILURE() << "spawn failed: " << child.error().message();
    co_return Finished{};
  }
  Finished finished;
  // Output is drained to its end before the error pipe is read. A script must therefore not write
  // more to standard error than a pipe holds while its output is open, or both sides would wait
  // for each other.
  if (auto out = child.value().take_stdout()) finished.out = co_await read_all(*out);
  if (auto err = child.value().take_stderr()) finished.err = co_await read_all(*err);
  auto status = co_await child.value().wait();
  if (status) finished.status = status.value();
  co_return finished;
}

class ChildProcessTest : public ::testing::Test {
 protected:
  // Two threads, so handlers may run at the same time; a test that needs a fixed order makes a
  // one-thread Runtime of its own.
  Runtime runtime_{2};
};

TEST_F(ChildProcessTest, EchoesLinesThroughCat) {
  auto scenario = []() -> asio::awaitable<Finished> {
    ChildOptions options;
    options.program = "/bin/cat";
    auto child = ChildProcess::spawn(co_await asio::this_coro::executor, options);
    if (!child) co_return Finished{};
    std::optional<LineWriter> input = child.value().take_stdin();
    std::optional<LineReader> output = child.value().take_stdout();
    EXPECT_FALSE(child.value().take_stdin().has_value());  // each pipe is taken once
    EXPECT_TRUE((co_await input->write_line("hello")).has_value());
    // The echo has to arrive while the input is still open, so a written line must go out at once
    // and not wait for the close.
    auto echoed = co_await output->read_line();
    EXPECT_TRUE(echoed && echoed.value() == "hello");
    // write_line adds the line end, so cat returns the word followed by CR LF. The reader drops
    // both, which is why the expected line has no CR.
    EXPECT_TRUE((co_await input->write_line("w\xc3\xb6rld\r")).has_value());
    // cat ends only at the end of its input; without this close the read_all below would not
    // return.
    input->close();
    Finished finished;
    finished.out = co_await read_all(*output);
    auto status = co_await child.value().wait();
    if (status) finished.status = status.value();
    co_return finished;
  };
  const Finished finished = run_ok(runtime_, scenario());
  EXPECT_THAT(finished.out, ElementsAre("w\xc3\xb6rld"));
  EXPECT_EQ(finished.status, ExitStatus{.exit_code = 0});
}

TEST_F(ChildProcessTest, ReadsStandardErrorLines) {
  // The first line ends in CR LF, the second in LF and the third only with the stream; all three
  // must come back bare.
  const Finished finished =
      run_ok(runtime_, run_child(shell("printf 'one\\r\\ntwo\\n' >&2; printf three >&2")));
  EXPECT_THAT(finished.out, ElementsAre());
  EXPECT_THAT(finished.err, ElementsAre("one", "two", "three"));
}

TEST_F(ChildProcessTest, AnOverLongLineIsAnErrorAndReadingGoesOn) {
  // The padded number is 50 digits long against a limit of 8 bytes, while "short" and "after" have
  // 5 each. One error entry stands for the whole long line: its remainder must not show up as
  // further lines.
  ChildOptions options = shell("echo short; printf '%050d\\n' 0; echo after");
  options.max_line_bytes = 8;
  EXPECT_THAT(run_ok(runtime_, run_child(options)).out,
              ElementsAre("short", "<error: Message too long>", "after"));
}

TEST_F(ChildProcessTest, ReportsHowTheChildEnded) {
  struct Case {
    const char* script;
    ExitStatus expected;
  };
  // $$ is the shell's own pid, so the third script dies by its own signal and the status carries a
  // signal in place of an exit code.
  const Case cases[] = {
      {"exit 0", {.exit_code = 0}},
      {"exit 3", {.exit_code = 3}},
      {"kill -TERM $$", {.signal = SIGTERM}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.script);
    EXPECT_EQ(run_ok(runtime_, run_child(shell(test.script))).status, test.expected);
  }
}

TEST_F(ChildProcessTest, TheChildStartsWithDefaultSignalHandling) {
  // This process ignores SIGPIPE (the runtime does so); a child must not inherit that.
  ChildOptions options = shell("kill -PIPE $$; echo survived");
  // Were the ignored signal inherited, the shell would live on, print the word and exit with 0.
  EXPECT_EQ(run_ok(runtime_, run_child(options)).status, ExitStatus{.signal = SIGPIPE});
}

TEST_F(ChildProcessTest, KillEndsTheChild) {
  auto scenario = []() -> asio::awaitable<IoResult<ExitStatus>> {
    ChildOptions options;
    // A bare name, so this start also depends on the lookup along PATH.
    options.program = "sleep";
    options.args = {"1000"};
    auto child = ChildProcess::spawn(co_await asio::this_coro::executor, options);
    if (!child) co_return child.error();
    // Two layers: the outer result says that the query worked, the inner optional is empty as long
    // as the child runs.
    auto still_running = child.value().try_wait();
    EXPECT_TRUE(still_running && !still_running.value());
    EXPECT_TRUE(child.value().kill().has_value());
    auto status = co_await child.value().wait();
    EXPECT_TRUE(child.value().kill().has_value());  // after the end, a kill is nothing
    co_return status;
  };
  auto status = run_ok(runtime_, scenario());
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_EQ(status.value(), ExitStatus{.signal = SIGKILL});
}

TEST_F(ChildProcessTest, AWaitCanBeTimedOutAndResumed) {
  auto scenario = []() -> asio::awaitable<std::optional<ExitStatus>> {
    ChildOptions options;
    options.program = "/bin/sleep";
    options.args = {"1000"};
    auto child = ChildProcess::spawn(co_await asio::this_coro::executor, options);
    if (!child) co_return std::nullopt;
    // Only the wait is given up after 5 ms; the child sleeps on, and a second wait must still be
    // able to collect its status.
    auto waited = co_await with_timeout(child.value().wait(), 5ms);
    EXPECT_TRUE(!waited && waited.error() == asio::error::timed_out);
    static_cast<void>(child.value().kill());
    auto status = co_await child.value().wait();
    if (!status) co_return std::nullopt;
    co_return status.value();
  };
  EXPECT_EQ(run_ok(runtime_, scenario()), ExitStatus{.signal = SIGKILL});
}

// True when `pid` is no child of ours any more: reaped, not a zombie.
bool is_reaped(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves an ended child in its waitable state, so looking does not reap it, and WNOHANG
  // returns at once for a running one. In both cases waitid succeeds; only ECHILD means the child
  // is gone.
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

TEST_F(ChildProcessTest, DestroyingTheHandleKillsAndReapsTheChild) {
  auto scenario = []() -> asio::awaitable<pid_t> {
    ChildOptions options;
    options.program = "/bin/sleep";
    options.args = {"1000"};
    auto child = ChildProcess::spawn(co_await asio::this_coro::executor, options);
    if (!child) co_return -1;
    const pid_t pid = child.value().pid();
    // Shows that the check tells a live child apart, so the opposite answer after the run means
    // something.
    EXPECT_FALSE(is_reaped(pid));
    co_return pid;  // the handle dies here
  };
  const pid_t pid = run_ok(runtime_, scenario());
  ASSERT_GT(pid, 0);
  // Looked at without any delay: the reaping has to be complete by the time the scenario is over,
  // not left to a later handler.
  EXPECT_TRUE(is_reaped(pid));
}

TEST(ChildProcess, AWaitInProgressOutlivesTheHandle) {
  Runtime runtime(1);
  auto scenario = []() -> asio::awaitable<std::optional<ExitStatus>> {
    const auto executor = co_await asio::this_coro::executor;
    ChildOptions options;
    options.program = "/bin/sleep";
    options.args = {"1000"};
    auto spawned = ChildProcess::spawn(executor, options);
    if (!spawned) co_return std::nullopt;
    // Held in an optional so that reset() can destroy the handle in the middle of the scenario.
    std::optional<ChildProcess> child(std::move(spawned).value());
    std::optional<ExitStatus> seen;
    Notify waited;
    // child->wait() is called here, while the handle exists, and the awaitable moves into the
    // closure. The lambda is mutable because awaiting it moves it out again.
    auto wait = [&, pending = child->wait()]() mutable -> asio::awaitable<void> {
      auto status = co_await std::move(pending);
      if (status) seen = status.value();
      waited.notify();
    };
    asio::co_spawn(executor, std::move(wait), fail_on_exception());
    // Lets the spawned coroutine get into its wait, so that the reset below hits a wait in
    // progress and not one that has yet to start.
    co_await let_others_run();
    child.reset();
    // Also keeps this frame alive until the spawned coroutine has finished with seen and waited,
    // which it holds by reference.
    EXPECT_TRUE((co_await waited.wait()).has_value());
    co_return seen;
  };
  EXPECT_EQ(run_ok(runtime, scenario()), ExitStatus{.signal = SIGKILL});
}

TEST_F(ChildProcessTest, AChildMayCloseItsOutputEarly) {
  auto scenario = []() -> asio::awaitable<Finished> {
    // The shell closes its own output and then blocks in read, so the end of the output comes
    // while the process is still there.
    auto child = ChildProcess::spawn(co_await asio::this_coro::executor,
                                     shell("exec >&-; read line; echo \"got $line\" >&2"));
    if (!child) co_return Finished{};
    Finished finished;
    std::optional<LineReader> output = child.value().take_stdout();
    finished.out = co_await read_all(*output);  // ends while the child still runs
    std::optional<LineWriter> input = child.value().take_stdin();
    // The child can answer this line only if the end of its output was not taken for the end of
    // the process.
    EXPECT_TRUE((co_await input->write_line("x")).has_value());
    std::optional<LineReader> errors = child.value().take_stderr();
    finished.err = co_await read_all(*errors);
    auto status = co_await child.value().wait();
    if (status) finished.status = status.value();
    co_return finished;
  };
  const Finished finished = run_ok(runtime_, scenario());
  EXPECT_THAT(finished.out, ElementsAre());
  EXPECT_THAT(finished.err, ElementsAre("got x"));
  EXPECT_EQ(finished.status, ExitStatus{.exit_code = 0});
}

TEST_F(ChildProcessTest, WritingToAChildThatHasEndedIsAnError) {
  auto scenario = []() -> asio::awaitable<IoResult<void>> {
    auto child = ChildProcess::spawn(co_await asio::this_coro::executor, shell("exit 0"));
    if (!child) co_return child.error();
    std::optional<LineWriter> input = child.value().take_stdin();
    // After the child's end nobody holds the reading side of the pipe. Without this wait the line
    // could still fit into the pipe's buffer and the write would succeed.
    static_cast<void>(co_await child.value().wait());
    co_return co_await input->write_line("too late");
  };
  EXPECT_THAT(run_ok(runtime_, scenario()), FailsWithCode(asio::error::broken_pipe));
}

TEST_F(ChildProcessTest, SetsEnvironmentAndWorkingDirectory) {
  // Set in this process first, so that "unset" from the child proves a removal and not mere
  // absence.
  ASSERT_EQ(::setenv("TAV_ASYNC_TEST_GONE", "here", /*overwrite=*/1), 0);
  ChildOptions options = shell("echo \"$TAV_ASYNC_TEST_ONE|${TAV_ASYNC_TEST_GONE-unset}\"; pwd");
  // A value sets a variable, nullopt removes an inherited one. The script's ${...-unset} prints
  // "unset" only for a missing variable; one left empty would print nothing there.
  options.environment = {{"TAV_ASYNC_TEST_ONE", "1"}, {"TAV_ASYNC_TEST_GONE", std::nullopt}};
  options.working_directory = "/";
  EXPECT_THAT(run_ok(runtime_, run_child(options)).out, ElementsAre("1|unset", "/"));

  ChildOptions bare;
  // Run directly and not through a shell, which may add variables such as PWD and spoil the exact
  // match.
  bare.program = "/usr/bin/env";
  bare.clear_environment = true;
  bare.environment = {{"ONLY", "this"}};
  EXPECT_THAT(run_ok(runtime_, run_child(bare)).out, ElementsAre("ONLY=this"));
  ::unsetenv("TAV_ASYNC_TEST_GONE");
}

TEST_F(ChildProcessTest, TheTokenSecretsAndDesktopPasswordNeverReachTheChild) {
  const std::vector<std::string> withheld = {"TAVOLIN_AGENT_TOKEN", "TAVOLIN_SECRET_DB",
                                             "TAVOLIN_DESKTOP_PASSWORD"};
  for (const std::string& name : withheld) ASSERT_EQ(::setenv(name.c_str(), "hidden", /*overwrite=*/1), 0);
  ASSERT_EQ(::setenv("TAV_ASYNC_TEST_KEPT", "kept", /*overwrite=*/1), 0);
  ChildOptions options;
  options.program = "/usr/bin/env";
  // Not even when a caller hands one over explicitly.
  options.environment = {{"TAVOLIN_SECRET_GIVEN", "hidden"}};
  const auto out = run_ok(runtime_, run_child(options)).out;
  // Cleared before anything is checked, so that the tests that follow do not inherit them.
  for (const std::string& name : withheld) ::unsetenv(name.c_str());
  ::unsetenv("TAV_ASYNC_TEST_KEPT");
  // Proves that the listing worked and that ordinary variables pass; the next check alone would
  // also hold for no output at all.
  EXPECT_THAT(out, ::testing::Contains("TAV_ASYNC_TEST_KEPT=kept"));
  // Searches for the value and not the names, so a leak under any name is found.
  EXPECT_THAT(out, ::testing::Each(::testing::Not(::testing::HasSubstr("hidden"))));
}

TEST_F(ChildProcessTest, TheChildGetsOnlyTheThreeStandardStreams) {
  // A descriptor opened without close-on-exec, as a careless library might.
  const int stray = ::open("/dev/null", O_RDONLY);
  // A lower number would make the stray look like one of the three streams the child is meant to
  // have.
  ASSERT_GE(stray, 3);
  // The trailing true keeps the shell from replacing itself with ls. Then $$ would be ls itself,
  // and its descriptor for the open directory would appear in the list.
  ChildOptions options = shell("ls /proc/$$/fd; true");
  options.stdin_mode = Stdio::Null;
  const Finished finished = run_ok(runtime_, run_child(options));
  ::close(stray);
  EXPECT_THAT(finished.out, ElementsAre("0", "1", "2"));
}

TEST_F(ChildProcessTest, StartsWhenThisProcessHasNoStandardInputOrOutput) {
  // With 0 and 1 closed here, the error pipe is made as descriptors 0 (our end) and 1 (the child's
  // end), and 1 is exactly where the child's output (/dev/null) goes.
  const int saved_input = ::dup(STDIN_FILENO);
  const int saved_output = ::dup(STDOUT_FILENO);
  // Has to come before the closes: without both copies the streams could not be put back, and a
  // failure could not be printed.
  ASSERT_TRUE(saved_input >= 0 && saved_output >= 0);
  ::close(STDIN_FILENO);
  ::close(STDOUT_FILENO);
  ChildOptions options = shell("echo to-error >&2");
  options.stdin_mode = Stdio::Null;
  options.stdout_mode = Stdio::Null;
  // Nothing is checked (and so printed) before 0 and 1 are back, which is only once every
  // descriptor of the child is closed: until then any of them may be using those numbers.
  error_code spawn_error;
  std::vector<std::string> error_lines;
  {
    // The inner block ends the handle before the dup2 calls. dup2 closes whatever holds its target
    // number, so a pipe end of the child still sitting at 0 or 1 would be closed under its owner.
    auto child = ChildProcess::spawn(runtime_.executor(), options);
    if (child) {
      std::optional<LineReader> errors = child.value().take_stderr();
      error_lines = run_ok(runtime_, read_all(*errors));
    } else {
      spawn_error = child.error();
    }
  }
  ::dup2(saved_input, STDIN_FILENO);
  ::dup2(saved_output, STDOUT_FILENO);
  ::close(saved_input);
  ::close(saved_output);
  EXPECT_FALSE(spawn_error) << spawn_error.message();
  EXPECT_THAT(error_lines, ElementsAre("to-error"));
}

TEST_F(ChildProcessTest, StreamsCanGoToDevNull) {
  ChildOptions options;
  options.program = "/bin/cat";
  // cat meets the end of its input at once and exits with 0, with no pipe for anyone to close.
  options.stdin_mode = Stdio::Null;
  options.stderr_mode = Stdio::Null;
  const Finished finished = run_ok(runtime_, run_child(options));
  EXPECT_THAT(finished.out, ElementsAre());
  EXPECT_EQ(finished.status, ExitStatus{.exit_code = 0});
}

TEST_F(ChildProcessTest, RefusesWhatCannotStart) {
  struct Case {
    const char* name;
    ChildOptions options;
    boost::system::errc::errc_t expected;
  };
  // The length of 8 counts the NUL and the b after it; without it the text would stop at "echo a".
  ChildOptions nul_in_argument = shell(std::string("echo a\0b", 8));
  ChildOptions equals_in_name = shell("true");
  // Joined as A=B=c, this would read as a variable A with the value B=c.
  equals_in_name.environment = {{"A=B", "c"}};
  ChildOptions missing_directory = shell("true");
  missing_directory.working_directory = "/nonexistent-tav-directory";
  const Case cases[] = {
      {"missing program",
       {.program = "/nonexistent-tav-program"},
       boost::system::errc::no_such_file_or_directory},
      {"program not on PATH",
       {.program = "nonexistent-tav-program"},
       boost::system::errc::no_such_file_or_directory},
      {"empty program", {}, boost::system::errc::invalid_argument},
      {"NUL in an argument", nul_in_argument, boost::system::errc::invalid_argument},
      {"'=' in an environment name", equals_in_name, boost::system::errc::invalid_argument},
      {"missing working directory", missing_directory, boost::system::errc::no_such_file_or_directory},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto spawned = ChildProcess::spawn(runtime_.executor(), test.options);
    // The error must come out of spawn itself, even for a missing program or directory, and not as
    // a child that starts and then ends with an odd status.
    EXPECT_THAT(spawned, FailsWithCode(test.expected));
  }
}

}  // namespace
}  // namespace tav::async
