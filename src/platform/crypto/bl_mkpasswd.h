// mkpasswd: a password hash in the SHA-512 crypt scheme ("$6$", as the C
// library's crypt writes it), computed with OpenSSL's SHA-512.
//
// Thread-safety: stateless; any thread may call it.
#ifndef TREMLOW_PLATFORM_CRYPTO_BL_MKPASSWD_H_
#define TREMLOW_PLATFORM_CRYPTO_BL_MKPASSWD_H_

#include <cstddef>
#include <string>

#include "platform/crypto/bl_secure_string.h"

namespace bl {

// result = "$6$" ["rounds=" rounds "$" unless rounds is 5000] salt "$" and
// the 86-character hash. False (logged, result untouched) unless the salt
// is exactly 16 printable characters other than "$" and ":" (which would
// split the hash text), rounds lie in 1,000..999,999,999 and passwd is not
// empty.
bool mkpasswd(const secure_string& passwd, const std::string& salt,
              std::string& result, size_t rounds = 5000);

}  // namespace bl

#endif  // TREMLOW_PLATFORM_CRYPTO_BL_MKPASSWD_H_
