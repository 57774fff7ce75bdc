/*
 * Checks SHA-256 in one call and in pieces against one table of known digests. The split and
 * restart tests pick their vectors by index, so the order of the rows matters: row 0 is the empty
 * input, row 1 is "abc" and row 2 the 56-byte text.
 */
#include "base/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/encoding.h"

namespace tav {
namespace {

// FIPS 180-4 examples.
struct DigestVector {
  std::string input;
  std::string_view hex;
};
const DigestVector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, HashesTheStandardVectorsInOnePass) {
  for (const auto& vector : kVectors) {
    SCOPED_TRACE(vector.hex);
    EXPECT_EQ(sha256_hex(vector.input), vector.hex);
    EXPECT_EQ(hex_encode(sha256(vector.input)), vector.hex);
  }
}

TEST(Sha256, GivesTheSameDigestForAnySplitOfTheInput) {
  // With 56 bytes, the padding byte and the 8-byte length no longer fit into one 64-byte block, so
  // a second is needed. The loop includes both ends, where one `update` gets no bytes.
  const std::string_view input = kVectors[2].input;
  for (std::size_t split = 0; split <= input.size(); ++split) {
    Sha256 hasher;
    hasher.update(input.substr(0, split));
    hasher.update(input.substr(split));
    EXPECT_EQ(hasher.finish_hex(), kVectors[2].hex) << "split at " << split;
  }
}

TEST(Sha256, StartsAgainAfterFinish) {
  Sha256 hasher;
  hasher.update("abc");
  EXPECT_EQ(hasher.finish_hex(), kVectors[1].hex);
  // Nothing was added since the last finish, so this is the digest of no bytes: finishing resets
  // the state.
  EXPECT_EQ(hasher.finish_hex(), kVectors[0].hex);
  hasher.update("abc");
  Sha256 moved = std::move(hasher);
  EXPECT_EQ(moved.finish_hex(), kVectors[1].hex);
}

}  // namespace
}  // namespace tav
