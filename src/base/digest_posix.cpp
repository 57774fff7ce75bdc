/*
 * Runs a single OpenSSL digest context through repeated use: the constructor allocates and
 * initialises it, `update` feeds it, and `finish` reads the digest and initialises it again for
 * the next content. A step that OpenSSL reports as failed ends the process through `fail_hashing`.
 */
#include "base/digest.h"

#include <openssl/evp.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>

namespace tav {
namespace {

[[noreturn]] void fail_hashing(const char* step) {
  std::fprintf(stderr, "fatal: sha-256 %s failed in the crypto library\n", step);
  std::abort();
}

}  // namespace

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
  // An empty span may hold a null pointer, so it stops before OpenSSL.
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) fail_hashing("update");
}

Sha256Digest Sha256::finish() {
  assert(context_ && "finish after the hasher was moved from");
  Sha256Digest digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest.data(), &size) != 1 || size != digest.size()) {
    fail_hashing("finalisation");
  }
  // A finalised context takes no more data until it is initialised again.
  if (EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) fail_hashing("initialisation");
  return digest;
}

}  // namespace tav
