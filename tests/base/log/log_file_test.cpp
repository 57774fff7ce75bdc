#include "base/log/log_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log/fd_sink.h"
#include "base/log/output.h"
#include "testing/temp_dir.h"

namespace tav::log {
namespace {

namespace fs = std::filesystem;

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override { logs_ = root_ / "data" / "logs"; }
  void TearDown() override { uninstall_output_for_test(); }

  // A log file of `size` bytes (sparse, so cheap) that starts with `marker`.
  void make_log(std::string_view name, std::uintmax_t size, std::string_view marker) {
    fs::create_directories(logs_);
    std::ofstream(logs_ / name, std::ios::binary) << marker;
    fs::resize_file(logs_ / name, size);
  }

  // At most the first `limit` bytes of a log.
  std::string read(std::string_view name, std::size_t limit = 1 << 20) const {
    std::string text(limit, '\0');
    std::ifstream in(logs_ / name, std::ios::binary);
    in.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
  }

  // Opens the log, installs it as the output and writes one event.
  void open_and_log(std::string_view message) {
    auto sink = open_agent_log(logs_);
    ASSERT_NE(sink, nullptr);
    install_output(Filter::parse("info").value(), std::move(sink), Colour::None);
    logger("tavolin_agent::winsvc").info("{}", message);
    uninstall_output_for_test();
  }

  ::tav::testing::TempDir temp_{"log-test"};
  const fs::path& root_ = temp_.path();
  fs::path logs_;
};

TEST_F(LogFile, CreatesTheFolderAndAppendsWholeLinesWithoutColour) {
  open_and_log("first");
  open_and_log("second");
  const std::string log = read(kLogFileName);
  EXPECT_THAT(log, ::testing::MatchesRegex("[^\n]* INFO tavolin_agent::winsvc: first\n"
                                           "[^\n]* INFO tavolin_agent::winsvc: second\n"));
  EXPECT_FALSE(fs::exists(logs_ / kPreviousLogFileName));
}

TEST_F(LogFile, RotatesOnlyALogLargerThanSixteenMebibytes) {
  make_log(kLogFileName, kLogRotationThreshold, "exact");
  open_and_log("appended");
  EXPECT_FALSE(fs::exists(logs_ / kPreviousLogFileName));
  EXPECT_GT(fs::file_size(logs_ / kLogFileName), kLogRotationThreshold);

  // The log that just grew past the threshold is rotated at the next opening, replacing the old one.
  make_log(kPreviousLogFileName, 10, "older");
  open_and_log("fresh");
  EXPECT_EQ(read(kPreviousLogFileName, 5), "exact");
  EXPECT_GT(fs::file_size(logs_ / kPreviousLogFileName), kLogRotationThreshold);
  EXPECT_THAT(read(kLogFileName), ::testing::MatchesRegex("[^\n]* INFO tavolin_agent::winsvc: fresh\n"));
}

TEST_F(LogFile, LinesOfConcurrentEventsNeverInterleave) {
  auto sink = open_agent_log(logs_);
  ASSERT_NE(sink, nullptr);
  install_output(Filter::parse("info").value(), std::move(sink), Colour::None);
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 200;
  std::vector<std::thread> threads;
  for (int thread_idx = 0; thread_idx < kThreads; ++thread_idx) {
    threads.emplace_back([thread_idx] {
      for (int line_idx = 0; line_idx < kLinesEach; ++line_idx) {
        logger("tavolin_agent::cases")
            .info("thread={} line={} {}", thread_idx, line_idx, std::string(300, 'x'));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::istringstream log(read(kLogFileName));
  int lines = 0;
  for (std::string line; std::getline(log, line); ++lines) {
    ASSERT_THAT(line,
                ::testing::MatchesRegex("[^ ]+  INFO tavolin_agent::cases: thread=[0-9] line=[0-9]+ x{300}"));
  }
  EXPECT_EQ(lines, kThreads * kLinesEach);
}

// Processes that hold the log open keep writing while a new start rotates it (a service that is
// still stopping, a tool of the administrator): every line they write lands in one of the two
// files, and openings at the same moment rotate only once.
TEST_F(LogFile, RotationUnderConcurrentWritersLosesNoLine) {
  make_log(kLogFileName, kLogRotationThreshold + 1, "old");
  constexpr int kWriters = 6;
  constexpr int kLinesEach = 300;
  std::atomic<int> holders_started{0};
  std::vector<std::thread> threads;
  for (int writer = 0; writer < kWriters; ++writer) {
    threads.emplace_back([this, writer, &holders_started] {
      std::shared_ptr<spdlog::sinks::sink> sink;
      if (writer % 2 == 0) {
        // Another process that opened the log before this start: it keeps its descriptor.
        const int fd = ::open((logs_ / kLogFileName).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0) sink = std::make_shared<FdSink>(fd, FdOwnership::Owned);
        ++holders_started;
      } else {
        // Starts that race each other, each rotating when it finds the log too large.
        while (holders_started.load() < kWriters / 2) std::this_thread::yield();
        sink = open_agent_log(logs_);
      }
      if (!sink) {
        ADD_FAILURE() << "writer " << writer << " has no log";
        return;
      }
      for (int line_idx = 0; line_idx < kLinesEach; ++line_idx) {
        const std::string text = "writer=" + std::to_string(writer) + " line=" + std::to_string(line_idx);
        sink->log(spdlog::details::log_msg("tavolin_agent::winsvc", spdlog::level::info, text));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  int lines = 0;
  for (const auto name : {kLogFileName, kPreviousLogFileName}) {
    std::ifstream in(logs_ / name, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      if (line.find("writer=") != std::string::npos) ++lines;
    }
  }
  EXPECT_EQ(lines, kWriters * kLinesEach);
  // The rotated log is the old one, not a fresh log that a second rotation moved over it.
  EXPECT_EQ(read(kPreviousLogFileName, 3), "old");
}

TEST_F(LogFile, ALogThatCannotBeOpenedGivesNoSink) {
  fs::create_directories(logs_ / kLogFileName);  // a folder where the file should be
  EXPECT_EQ(open_agent_log(logs_), nullptr);
}

}  // namespace
}  // namespace tav::log
