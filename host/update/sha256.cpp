/*
 * Computes a SHA-256 digest in steps through an OpenSSL EVP context, which a unique_ptr owns and
 * frees through the Deleter. update() feeds bytes in any number of pieces, and hex_digest()
 * finishes the context and renders the result as text.
 */
#include "update/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace zv::update {

void Sha256::Deleter::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  // Only fails when OpenSSL itself is out of memory or broken; nothing to recover.
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 nicht verfügbar");
}

void Sha256::update(std::span<const char> bytes) {
  EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
}

std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Finishing fills `length` with the digest size: 32 bytes for SHA-256, which become 64 hex
  // characters.
  EVP_DigestFinal_ex(context_.get(), digest, &length);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // The high nibble comes first, so a byte 0xba becomes "b" then "a".
    text.push_back(hex[digest[i] >> 4]);
    text.push_back(hex[digest[i] & 0x0f]);
  }
  return text;
}

}  // namespace zv::update
