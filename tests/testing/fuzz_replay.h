// Replays a fuzz entry point over its committed seed inputs, so that every build checks them.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tav::testing {

using FuzzEntry = int (*)(const std::uint8_t* data, std::size_t size);

// Hands each file to `entry` whole, in no fixed order; a nonzero answer fails the test but does
// not stop the later inputs.
inline void replay_fuzz_corpus(const std::filesystem::path& corpus, FuzzEntry entry) {
  std::error_code error;
  int replayed = 0;
  // Given `error`, a folder that cannot be opened yields no entries instead of throwing, and the
  // checks after the loop report it.
  for (const auto& file_entry : std::filesystem::directory_iterator(corpus, error)) {
    SCOPED_TRACE(file_entry.path().filename().string());
    std::ifstream file(file_entry.path(), std::ios::binary);
    const std::string input{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_EQ(entry(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), 0);
    ++replayed;
  }
  EXPECT_FALSE(error) << corpus << ": " << error.message();
  // An empty folder sets no error, so without this count it would pass with nothing replayed.
  EXPECT_GT(replayed, 0) << "no seed inputs in " << corpus;
}

}  // namespace tav::testing
