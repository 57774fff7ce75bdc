// What hashing is the same on every system; the hasher itself is in digest_posix.cpp (OpenSSL)
// and digest_win32.cpp (BCrypt).
#include "base/digest.h"

#include "base/encoding.h"

namespace tav {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish();
}

Sha256Digest sha256(std::string_view bytes) { return sha256(as_bytes(bytes)); }

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return hex_encode(sha256(bytes)); }

std::string sha256_hex(std::string_view bytes) { return sha256_hex(as_bytes(bytes)); }

void Sha256::update(std::string_view bytes) { update(as_bytes(bytes)); }

std::string Sha256::finish_hex() { return hex_encode(finish()); }

}  // namespace tav
