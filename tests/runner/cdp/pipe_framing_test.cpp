#include "runner/cdp/pipe_framing.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/allocation_size.h"
#include "base/fd.h"

namespace tav::runner::cdp {
namespace {

using ::testing::ElementsAre;

struct TestPipe {
  UniqueFd read;
  UniqueFd write;
};

TestPipe make_test_pipe() {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Writes `pieces` one write each on a thread of its own, then closes the pipe, and returns every
// frame read from the other end.
std::vector<std::string> frames_of(const std::vector<std::string>& pieces,
                                   std::size_t limit = kMaxFrameBytes) {
  auto pipe = make_test_pipe();
  std::thread writer([&pieces, fd = std::move(pipe.write)] {
    for (const auto& piece : pieces) {
      std::string_view rest = piece;
      while (!rest.empty()) {
        const auto written = ::write(fd.get(), rest.data(), rest.size());
        if (written <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(written));
      }
    }
  });
  FrameReader reader(pipe.read.get(), limit);
  std::vector<std::string> frames;
  while (auto frame = reader.next()) frames.emplace_back(*frame);
  writer.join();
  return frames;
}

TEST(FrameReader, SplitsAtEveryNul) {
  using namespace std::string_literals;
  EXPECT_THAT(frames_of({"{\"a\":1}\0{\"b\":2}\0"s}), ElementsAre("{\"a\":1}", "{\"b\":2}"));
  EXPECT_THAT(frames_of({"one\0\0two\0"s}), ElementsAre("one", "", "two"));
  EXPECT_THAT(frames_of({"par"s, "t\0fin"s, "al"s}), ElementsAre("part", "final"));
  EXPECT_THAT(frames_of({"done\0"s}), ElementsAre("done"));
  EXPECT_THAT(frames_of({}), ElementsAre());
}

TEST(FrameReader, AssemblesAMessageLargerThanItsReadBuffer) {
  const std::string big(300 * 1024, 'x');
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < big.size(); at += 1000) pieces.push_back(big.substr(at, 1000));
  pieces.emplace_back(std::string("\0next", 5));
  EXPECT_THAT(frames_of(pieces), ElementsAre(big, "next"));
}

TEST(FrameReader, EndsTheStreamAtAFrameOverItsLimit) {
  using namespace std::string_literals;
  EXPECT_THAT(frames_of({"ok\0"s, "0123456789"s, "abc\0later\0"s}, 8), ElementsAre("ok"));
}

// Writes `bytes` into the splitter as a pipe's reads would, a chunk at a time.
void feed_splitter(FrameSplitter& splitter, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto space = splitter.space();
    const auto count = std::min(space.size(), bytes.size());
    std::copy_n(bytes.data(), count, space.data());
    splitter.commit(count);
    bytes.remove_prefix(count);
  }
}

TEST(FrameSplitter, GivesBackTheRoomOfALargeFrameOnceItIsRead) {
  FrameSplitter splitter;
  const std::string large(std::size_t{24} << 20, 'x');
  feed_splitter(splitter, large);
  feed_splitter(splitter, std::string_view("\0{\"next\":", 9));
  const auto frame = splitter.next();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->size(), large.size());
  EXPECT_FALSE(splitter.next().has_value());
  EXPECT_GE(splitter.room(), large.size());
  // The start of the next frame moves to a room of ordinary size, and the frame is whole.
  feed_splitter(splitter, std::string_view("1}\0", 3));
  EXPECT_LE(splitter.room(), kKeptFrameRoom);
  EXPECT_EQ(splitter.next(), std::optional<std::string_view>("{\"next\":1}"));
}

// The heap of a test that refuses to shrink a block once `refuse_shrinking` is set.
std::atomic<bool> refuse_shrinking{false};

void* reallocate_unless_shrinking(void* block, std::size_t size) {
  if (block != nullptr && refuse_shrinking && size < allocation_size(block)) return nullptr;
  return std::realloc(block, size);
}

// A smaller block that the heap could not give had ended the stream as if the frame were past its
// limit, though the room held still held every byte.
TEST(FrameSplitter, KeepsItsRoomWhenItCannotGiveItBack) {
  FrameSplitter splitter;
  splitter.set_reallocate_for_test(&reallocate_unless_shrinking);
  const std::string large(std::size_t{8} << 20, 'x');
  feed_splitter(splitter, large);
  feed_splitter(splitter, std::string_view("\0{\"next\":", 9));
  ASSERT_EQ(splitter.next().value_or("").size(), large.size());
  refuse_shrinking = true;
  const auto space = splitter.space();
  refuse_shrinking = false;
  EXPECT_FALSE(splitter.overflowed());
  ASSERT_GE(space.size(), 3u);
  std::copy_n("1}\0", 3, space.data());
  splitter.commit(3);
  EXPECT_EQ(splitter.next(), std::optional<std::string_view>("{\"next\":1}"));
  EXPECT_GE(splitter.room(), large.size());
  // The room goes back at the next read that the heap allows.
  feed_splitter(splitter, std::string_view("{}\0", 3));
  EXPECT_LE(splitter.room(), kKeptFrameRoom);
  EXPECT_EQ(splitter.next(), std::optional<std::string_view>("{}"));
}

TEST(WriteFrame, AppendsOneNulAndFailsOnceTheReaderHasGone) {
  auto pipe = make_test_pipe();
  ASSERT_TRUE(write_frame(pipe.write.get(), std::string("a\0b", 3)));
  ASSERT_TRUE(write_frame(pipe.write.get(), ""));
  char buffer[16];
  ASSERT_EQ(::read(pipe.read.get(), buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), std::string("a\0b\0\0", 5));

  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t previous;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous), 0);
  pipe.read.reset();
  EXPECT_FALSE(write_frame(pipe.write.get(), "lost"));
  timespec no_wait{0, 0};
  ::sigtimedwait(&pipe_signal, nullptr, &no_wait);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace
}  // namespace tav::runner::cdp
