#include "platform/crypto/bl_secure_string.h"

#include <openssl/crypto.h>

namespace bl {

void secure_clean_memory(void* ptr, size_t n) {
  if (ptr == nullptr || n == 0) return;
  OPENSSL_cleanse(ptr, n);
}

}  // namespace bl
