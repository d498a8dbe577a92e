// BlMdGenerator: a one-shot digest of a buffer, the digest chosen by its
// OpenSSL name ("sha256", "md5", ...), computed at construction.
//
// Thread-safety: one object belongs to one thread at a time.
#ifndef TREMLOW_PLATFORM_CRYPTO_BL_MD_GENERATOR_H_
#define TREMLOW_PLATFORM_CRYPTO_BL_MD_GENERATOR_H_

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>

class BlMdGenerator {
 public:
  BlMdGenerator(const void* buf, size_t size, const char* name);
  ~BlMdGenerator();

  BlMdGenerator(const BlMdGenerator&) = delete;
  BlMdGenerator& operator=(const BlMdGenerator&) = delete;

  // Digests buf afresh; false (length 0) for a null buffer, a size of 0, a
  // null or unknown name, or a failing digest step.
  bool set(const void* buf, size_t size, const char* name);

  // The digest bytes; never null, length() of them valid.
  const unsigned char* get() const { return _result; }
  uint32_t length() const { return _len; }

 private:
  EVP_MD_CTX* _ctx;
  unsigned char _result[65];
  uint32_t _len;
};

#endif  // TREMLOW_PLATFORM_CRYPTO_BL_MD_GENERATOR_H_
