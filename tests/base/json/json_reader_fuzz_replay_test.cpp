// Replays the JSON reader fuzz harness's seed inputs in every build.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// Needs C linkage and the same signature as the harness's definition, or the test does not link.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(JsonReaderFuzz, ReplaysTheSeedInputs) {
  const std::filesystem::path corpus = std::filesystem::path(TAV_TEST_DATA_DIR) / "fuzz" / "corpus";
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    SCOPED_TRACE(entry.path().filename().string());
    // Binary mode keeps the bytes as stored, with no translation of line ends.
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string input{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // The harness returns 0 or aborts, so a broken property ends the whole test process here.
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), 0);
    ++replayed;
  }
  // Without this, an empty directory would pass with nothing replayed.
  EXPECT_GT(replayed, 0);
}

}  // namespace
