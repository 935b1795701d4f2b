#pragma once
// Incremental SHA-256 over OpenSSL's EVP interface.
#include <memory>
#include <span>
#include <string>

struct evp_md_ctx_st;

namespace zv::update {

class Sha256 {
 public:
  Sha256();
  void update(std::span<const char> bytes);
  std::string hex_digest();  // 64 lower-case hexadecimal digits; ends the digest

 private:
  struct Deleter {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, Deleter> context_;
};

}  // namespace zv::update
