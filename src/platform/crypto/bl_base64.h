// Base64 in the standard alphabet (RFC 4648, "=" padding, no line breaks)
// and in a URL-safe variant ("-" and "_" for "+" and "/", padding kept),
// with a decoder that can also just count.
//
// Thread-safety: stateless apart from the constant alphabet; any thread may
// call them.
#ifndef TREMLOW_PLATFORM_CRYPTO_BL_BASE64_H_
#define TREMLOW_PLATFORM_CRYPTO_BL_BASE64_H_

#include <string>

namespace bl {

// "A".."Z", "a".."z", "0".."9", "+", "/".
extern const std::string base64_chars;

namespace BlBase64 {

// A length of 0 or less (or null bytes) gives an empty text.
std::string Encode(const unsigned char* bytes_to_encode, int in_len);

// Decodes from the start of the text until it ends, an "=" is met or a
// character outside the alphabet is met (a line break ends it too); a
// trailing group of 2 or 3 characters yields 1 or 2 bytes. Returns the
// number of bytes. With a null buffer or len <= 0 it only counts; -1 when
// a byte would land at buffer[len] or beyond (the bytes before it stay).
int Decode(const std::string& encoded_string, char* buffer, int len);

// URL-safe forms of the two above.
std::string Encode2(const unsigned char* buffer, int buffer_len);
int Decode2(const std::string& input, char* out_buffer, int buffer_len);

}  // namespace BlBase64
}  // namespace bl

#endif  // TREMLOW_PLATFORM_CRYPTO_BL_BASE64_H_
