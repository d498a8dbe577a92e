// BlAES: AES over OpenSSL in two forms.
//
// The string form turns a secret text into a salted, self-describing base64
// envelope and back, the format the openssl command writes for
// "enc -aes-256-cbc -md md5 -salt -a", less its final line feed: base64 of
// "Salted__", 8 random salt bytes and the AES-256-CBC ciphertext (PKCS#7),
// in lines of 64 characters. Key and IV come from the key text (initially
// the passphrase setting) and the salt by EVP_BytesToKey with MD5 and one
// iteration. Decrypt also takes the envelope as one line of any length.
//
// The raw form works on bytes with the cipher "aes-<8 x key bytes>-<mode>"
// and the key's bytes as the AES key; its output is an IV of "0" characters
// followed by the ciphertext, kept in the object until the next raw call.
//
// Keys, derived keys and plaintexts are wiped after use.
//
// Thread-safety: one object belongs to one thread at a time; separate
// objects may work in parallel.
#ifndef TREMLOW_PLATFORM_CRYPTO_BL_AES_H_
#define TREMLOW_PLATFORM_CRYPTO_BL_AES_H_

#include <cstddef>
#include <string>
#include <vector>

#include <openssl/types.h>

#include "platform/crypto/bl_secure_string.h"

// Logs every error pending in the calling thread's OpenSSL error queue,
// oldest first, one line each, and empties the queue.
void PrintOpensslError();

namespace bl {

class BlAES {
 public:
  BlAES();
  virtual ~BlAES();

  BlAES(const BlAES&) = delete;
  BlAES& operator=(const BlAES&) = delete;

  // An empty key is ignored.
  void SetKey(const secure_string& key);

  // String form: the envelope text, or "" on failure.
  std::string Encrypt(const secure_string& plaintext);
  // String form: the plaintext, or "" on failure (bad text, wrong key,
  // damaged ciphertext, empty plaintext).
  secure_string Decrypt(const std::string& text);

  // Raw form; on success the result is in Get() / Len().
  bool Encrypt(const unsigned char* msg, size_t msg_len, const char* mode);
  bool Decrypt(const unsigned char* msg, size_t msg_len, const char* mode);

  // The last raw-form result; null and 0 when there is none.
  const unsigned char* Get() const { return _len > 0 ? _result.data() : nullptr; }
  int Len() const { return _len; }

 private:
  // Wipes and frees the raw result.
  void _ReleaseResult();

  EVP_CIPHER_CTX* ctx_;
  secure_string _key;
  int _len;
  std::vector<unsigned char, secure_allocator<unsigned char>> _result;
};

}  // namespace bl

#endif  // TREMLOW_PLATFORM_CRYPTO_BL_AES_H_
