#include "platform/crypto/bl_hex.h"

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>

namespace bl {
namespace BlHex {

std::string Encode(const void* data, size_t data_len) {
  std::string out;
  if (data == nullptr || data_len == 0) return out;
  CryptoPP::ArraySource(static_cast<const CryptoPP::byte*>(data), data_len, true,
                        new CryptoPP::HexEncoder(new CryptoPP::StringSink(out),
                                                 false /* upper case */));
  return out;
}

bool Decode(const std::string& data, char* out_put, int out_len) {
  const size_t half = data.size() / 2;
  if (out_len < 0 || static_cast<size_t>(out_len) < half) return false;
  if (half == 0 || out_put == nullptr) return half == 0;
  // At most half the text decodes, and out_len is at least that.
  CryptoPP::StringSource(
      data, true,
      new CryptoPP::HexDecoder(new CryptoPP::ArraySink(
          reinterpret_cast<CryptoPP::byte*>(out_put), static_cast<size_t>(out_len))));
  return true;
}

}  // namespace BlHex
}  // namespace bl
