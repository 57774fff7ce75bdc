#include "base/digest.h"

#include <openssl/evp.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "base/encoding.h"

namespace tav {
namespace {

[[noreturn]] void fail_hashing(const char* step) {
  std::fprintf(stderr, "fatal: sha-256 %s failed in the crypto library\n", step);
  std::abort();
}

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

void Sha256::ContextDeleter::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_) fail_hashing("context allocation");
  if (EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) fail_hashing("initialisation");
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  assert(context_ && "update after the hasher was moved from");
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) fail_hashing("update");
}

void Sha256::update(std::string_view bytes) { update(as_bytes(bytes)); }

Sha256Digest Sha256::finish() {
  assert(context_ && "finish after the hasher was moved from");
  Sha256Digest digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest.data(), &size) != 1 || size != digest.size()) {
    fail_hashing("finalisation");
  }
  if (EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) fail_hashing("initialisation");
  return digest;
}

std::string Sha256::finish_hex() { return hex_encode(finish()); }

}  // namespace tav
