// StringMD5: the system's own MD5 engine (RFC 1321) behind
// bl::BlMd5::GetStringMd5. The digest of the text given to the constructor
// is computed once and cached.
//
// Thread-safety: a value; the const readers may run in parallel once the
// object is built.
#ifndef TREMLOW_PLATFORM_CRYPTO_BL_STRING_MD5_H_
#define TREMLOW_PLATFORM_CRYPTO_BL_STRING_MD5_H_

#include <cstddef>
#include <cstdint>
#include <string>

class StringMD5 {
 public:
  explicit StringMD5(const std::string& data);

  // The 16 raw digest bytes.
  const unsigned char* getDigest() const { return digest; }
  // 32 lower-case hex digits, each byte high nibble first.
  std::string toStr() const;

 private:
  void update(const unsigned char* input, size_t length);
  // Pads a copy of the running state into the digest; the state itself is
  // left as it was, so more input could still follow.
  void final();
  void transform(const unsigned char block[64]);

  static const unsigned char PADDING[64];
  static const char HEX_NUMBERS[16];

  bool finished;
  uint32_t state[4];
  uint32_t count[2];  // message length in bits, low word first
  unsigned char buffer[64];
  unsigned char digest[16];
};

#endif  // TREMLOW_PLATFORM_CRYPTO_BL_STRING_MD5_H_
