// SHA-256 (FIPS 180-4) through OpenSSL's EVP interface.
//
// Digests are written as 64 lower-case hexadecimal digits, high nibble first. OpenSSL failing to
// hash in memory means the process is out of memory or its crypto library is broken; that is no
// input error, so it ends the process with a message instead of returning a value.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace tav {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The digest of `bytes` in one pass.
Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);

// The digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

// A digest fed piece by piece, for content that arrives in chunks (files, streams). Feeding the
// same bytes in any split gives the digest of the whole. Not thread-safe; movable.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);

  // The digest of everything fed since construction or the last finish; the hasher then starts
  // again empty.
  Sha256Digest finish();
  std::string finish_hex();

 private:
  struct ContextDeleter {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, ContextDeleter> context_;
};

}  // namespace tav
