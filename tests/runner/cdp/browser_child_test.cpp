/*
 * Spawns small shell scripts in place of a browser and checks what the new process receives, how
 * failed starts are reported and how the process ends. A test talks to its script through the pipe
 * ends that spawn_browser_process returns: frames go in by input_write and come back by
 * output_read, while diagnostics arrive on stderr_read. The processes are real, so the tests must
 * order their reads and writes so that neither side waits for ever.
 */
#include "runner/cdp/browser_child.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "process_watch.h"
#include "runner/cdp/pipe_framing.h"
#include "testing/eventually.h"
#include "testing/result_matchers.h"
#include "testing/temp_dir.h"

namespace tav::runner::cdp {
namespace {

using namespace std::chrono_literals;
using tav::testing::FailsWith;
using ::testing::ElementsAre;

// A shell script in a fresh temporary directory, made executable.
class Script {
 public:
  explicit Script(const std::string& body) : path_(dir_.path() / "browser") {
    // The stream is a temporary, so the file is written and closed at the end of this statement.
    // Linux refuses to execute a file that is still open for writing.
    std::ofstream(path_) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  ::tav::testing::TempDir dir_{"fake-browser"};
  // Declared after dir_ because the constructor builds it from the directory's path.
  std::filesystem::path path_;
};

// Returns at end of file, and in the same way on a read error. End of file comes once every
// process holding the write end has closed it, so the call blocks while the script or a child of
// it keeps stderr open.
std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  while (true) {
    const auto got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

TEST(SpawnBrowserProcess, GivesTheBrowserItsPipesAndNothingElse) {
  // Lists the descriptors the shell holds (ls is started with none of its own), then echoes the
  // first frame from descriptor 3 back on descriptor 4.
  Script script(R"(echo "args: $*" >&2
(ls -l /proc/$$/fd >&2)
head -c 6 <&3 >&4)");
  // A descriptor of the runner without close-on-exec must not reach the browser either.
  const UniqueFd inheritable(::open("/dev/zero", O_RDONLY));
  ASSERT_TRUE(inheritable.is_valid());
  auto spawned = spawn_browser_process(script.path(), {"--one", "two words"}, /*local_service=*/false);
  ASSERT_TRUE(spawned.has_value()) << spawned.error().text();
  // The script copies exactly 6 bytes: the five letters of "hello" and the NUL that ends the
  // frame.
  ASSERT_TRUE(write_frame(spawned.value().input_write.get(), "hello"));
  FrameReader reader(spawned.value().output_read.get());
  const auto echoed = reader.next();
  ASSERT_TRUE(echoed.has_value());
  EXPECT_EQ(*echoed, "hello");

  // Must come after the frame was sent: until then the script waits in head with its stderr open,
  // and this read would not end.
  std::istringstream errors(read_all(spawned.value().stderr_read.get()));
  std::string line;
  std::getline(errors, line);
  EXPECT_EQ(line, "args: --remote-debugging-pipe --one two words");
  std::vector<std::string> descriptors;
  while (std::getline(errors, line)) {
    const auto arrow = line.find(" -> ");
    // Skips lines of the listing that are not links, and the descriptor through which the shell
    // reads its own script.
    if (arrow == std::string::npos || line.find("fake-browser") != std::string::npos) continue;
    // The number stands between the last space before the arrow and the arrow itself. A line
    // ending in "3 -> pipe:[812]" becomes "3 pipe", without the pipe's inode number, which differs
    // on each run.
    const auto number_at = line.rfind(' ', arrow - 1) + 1;
    auto target = line.substr(arrow + 4);
    if (target.starts_with("pipe:")) target = "pipe";
    descriptors.push_back(line.substr(number_at, arrow - number_at) + " " + target);
  }
  EXPECT_THAT(descriptors, ElementsAre("0 /dev/null", "1 /dev/null", "2 pipe", "3 pipe", "4 pipe"));
}

// A program that cannot be started is reported by the call itself, with the system's text and
// error number, not by a child that exits early.
TEST(SpawnBrowserProcess, ReportsTheSystemError) {
  EXPECT_THAT(spawn_browser_process("/nonexistent/browser", {}, false),
              FailsWith("No such file or directory (os error 2)"));
  EXPECT_THAT(spawn_browser_process("/bin/true", {}, /*local_service=*/true),
              FailsWith("Operation not supported (os error 95)"));
}

TEST(BrowserChild, TerminateEndsTheProcessAndItsHelpers) {
  // The helper writes its pid first; the browser then waits for ever.
  Script script("sleep 600 & echo $! >&2; exec sleep 600");
  auto spawned = spawn_browser_process(script.path(), {}, false);
  ASSERT_TRUE(spawned.has_value()) << spawned.error().text();
  auto& child = spawned.value().child;
  // Read byte by byte up to the newline: both sleeping processes keep stderr open, so reading to
  // the end would block for minutes.
  std::string helper_text;
  char c;
  while (::read(spawned.value().stderr_read.get(), &c, 1) == 1 && c != '\n') helper_text += c;
  const pid_t helper = std::stoi(helper_text);
  const pid_t browser = child.pid();
  EXPECT_TRUE(child.is_running());

  // The helper is a child of the script, not of the test. Ending the browser's pid alone would
  // leave it sleeping, so the call has to reach both.
  child.terminate();
  EXPECT_FALSE(child.is_running());
  EXPECT_TRUE(testing::process_ends(browser));
  EXPECT_TRUE(testing::process_ends(helper));
  child.terminate();  // a second call does nothing
}

TEST(BrowserChild, IsRunningTurnsFalseWhenTheProcessExits) {
  Script script("exit 0");
  auto spawned = spawn_browser_process(script.path(), {}, false);
  ASSERT_TRUE(spawned.has_value());
  read_all(spawned.value().stderr_read.get());  // ends when the process has gone
  // Polled because a process closes its descriptors during its exit, a moment before its parent
  // can see that it has ended.
  EXPECT_TRUE(tav::testing::eventually([&] { return !spawned.value().child.is_running(); }));
}

}  // namespace
}  // namespace tav::runner::cdp
