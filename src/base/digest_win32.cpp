// SHA-256 through BCrypt, the system's hashing, where the Linux build uses OpenSSL. The hasher's
// opaque context type is the one digest.h declares; here it holds a BCrypt hash object.
#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "base/digest.h"

struct evp_md_ctx_st {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

namespace tav {
namespace {

[[noreturn]] void fail_hashing(const char* step) {
  std::fprintf(stderr, "fatal: sha-256 %s failed in the system's crypto library\n", step);
  std::abort();
}

// One provider serves every thread (BCrypt's algorithm handles are thread-safe) and lives as long
// as the process.
BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      fail_hashing("provider opening");
    }
    return opened;
  }();
  return provider;
}

BCRYPT_HASH_HANDLE new_hash() {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0, 0))) {
    fail_hashing("initialisation");
  }
  return hash;
}

}  // namespace

void Sha256::ContextDeleter::operator()(evp_md_ctx_st* context) const {
  if (context->hash != nullptr) BCryptDestroyHash(context->hash);
  delete context;
}

Sha256::Sha256() : context_(new evp_md_ctx_st{.hash = new_hash()}) {}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  assert(context_ && "update after the hasher was moved from");
  // BCrypt takes 32-bit lengths.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  while (!bytes.empty()) {
    const std::size_t size = std::min(bytes.size(), kPiece);
    if (!BCRYPT_SUCCESS(
            BCryptHashData(context_->hash, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(size), 0))) {
      fail_hashing("update");
    }
    bytes = bytes.subspan(size);
  }
}

Sha256Digest Sha256::finish() {
  assert(context_ && "finish after the hasher was moved from");
  Sha256Digest digest{};
  if (!BCRYPT_SUCCESS(
          BCryptFinishHash(context_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
    fail_hashing("finalisation");
  }
  BCryptDestroyHash(context_->hash);
  context_->hash = nullptr;
  context_->hash = new_hash();
  return digest;
}

}  // namespace tav
