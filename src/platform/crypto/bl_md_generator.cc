#include "platform/crypto/bl_md_generator.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

static_assert(EVP_MAX_MD_SIZE < 65, "the result buffer holds the largest digest");

BlMdGenerator::BlMdGenerator(const void* buf, size_t size, const char* name)
    : _ctx(EVP_MD_CTX_new()), _result{}, _len(0) {
  set(buf, size, name);
}

// A digest may serve as a key (S3Decode): it does not outlive the object.
BlMdGenerator::~BlMdGenerator() {
  OPENSSL_cleanse(_result, sizeof(_result));
  EVP_MD_CTX_free(_ctx);
}

bool BlMdGenerator::set(const void* buf, size_t size, const char* name) {
  _len = 0;
  if (_ctx == nullptr || buf == nullptr || size == 0 || name == nullptr) return false;
  const EVP_MD* md = EVP_get_digestbyname(name);
  if (md == nullptr) return false;
  unsigned int len = 0;
  if (EVP_DigestInit_ex(_ctx, md, nullptr) != 1 ||
      EVP_DigestUpdate(_ctx, buf, size) != 1 ||
      EVP_DigestFinal_ex(_ctx, _result, &len) != 1) {
    return false;
  }
  _len = len;
  return true;
}
