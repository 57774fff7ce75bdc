// Replays the seed inputs of the line readers' fuzz harnesses in every build.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/harnesses.h"

namespace tav::desktop {
namespace {

// Feeds each file in the corpus directory to the harness and returns how many there were. A
// harness reports a broken property by aborting the process, so the check for 0 covers only its
// normal return. A missing directory makes the iterator throw.
int replay(const std::string& corpus_name, int (*harness)(const std::uint8_t*, std::size_t)) {
  const std::filesystem::path corpus = std::filesystem::path(TAV_TEST_DATA_DIR) / "fuzz" / corpus_name;
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    SCOPED_TRACE(entry.path().filename().string());
    // Binary mode keeps line endings and other bytes as stored in the seed.
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string input{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_EQ(harness(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), 0);
    ++replayed;
  }
  return replayed;
}

// Requiring more than zero replays makes an empty corpus fail.
TEST(RequestLineFuzz, ReplaysTheSeedInputs) { EXPECT_GT(replay("request_corpus", &fuzz::request_line), 0); }

TEST(AnswerLineFuzz, ReplaysTheSeedInputs) { EXPECT_GT(replay("answer_corpus", &fuzz::answer_line), 0); }

}  // namespace
}  // namespace tav::desktop
