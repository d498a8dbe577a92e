// S3Decode recovers an object-storage secret key that was stored encrypted
// under a key derived from the storage address.
//
// Thread-safety: stateless; any thread may call it.
#ifndef TREMLOW_PLATFORM_CRYPTO_BL_S3_DECODE_H_
#define TREMLOW_PLATFORM_CRYPTO_BL_S3_DECODE_H_

#include <string>

#include "platform/crypto/bl_secure_string.h"

namespace bl {
namespace BlUtil {

// secret_key is base64 of a 16-byte IV and the AES-256-CBC ciphertext; the
// AES key is the SHA-256 digest of "ip:port/bucket" ("ip/bucket" when port
// is 0). The plaintext, or "" when any step fails.
secure_string S3Decode(const std::string& secret_key, const std::string& ip,
                       int port, const std::string& bucket);

}  // namespace BlUtil
}  // namespace bl

#endif  // TREMLOW_PLATFORM_CRYPTO_BL_S3_DECODE_H_
