#include "platform/crypto/bl_base64.h"

#include <array>
#include <cstdint>

namespace bl {

const std::string base64_chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace BlBase64 {

namespace {

const char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Position of each byte in the alphabet; -1 for every byte outside it.
struct DecodeTable {
  std::array<int8_t, 256> pos;
  DecodeTable() {
    pos.fill(-1);
    for (int i = 0; i < 64; ++i) pos[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
};

const DecodeTable& Table() {
  static const DecodeTable table;
  return table;
}

}  // namespace

std::string Encode(const unsigned char* bytes_to_encode, int in_len) {
  std::string out;
  if (bytes_to_encode == nullptr || in_len <= 0) return out;
  size_t n = static_cast<size_t>(in_len);
  out.resize((n + 2) / 3 * 4);
  char* o = &out[0];
  const unsigned char* p = bytes_to_encode;
  size_t full = n / 3 * 3;
  for (size_t i = 0; i < full; i += 3) {
    uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  size_t rest = n - full;
  if (rest > 0) {
    uint32_t v = uint32_t(p[full]) << 16;
    if (rest == 2) v |= uint32_t(p[full + 1]) << 8;
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  return out;
}

int Decode(const std::string& encoded_string, char* buffer, int len) {
  const bool counting = buffer == nullptr || len <= 0;
  const std::array<int8_t, 256>& pos = Table().pos;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(encoded_string.data());
  // "=", a line break or any other byte outside the alphabet ends the input.
  size_t end = 0;
  while (end < encoded_string.size() && pos[p[end]] >= 0) ++end;
  const size_t full = end / 4 * 4;
  const int tail_bytes = end % 4 == 0 ? 0 : static_cast<int>(end % 4) - 1;
  if (counting) return static_cast<int>(full / 4 * 3) + tail_bytes;

  size_t count = 0;
  const size_t room = static_cast<size_t>(len);
  // Stores the top `bytes` bytes of a 24-bit group, one at a time once the
  // buffer is nearly full; false at the first byte that does not fit.
  auto store = [&](uint32_t v, int bytes) -> bool {
    if (count + static_cast<size_t>(bytes) <= room) {
      for (int b = 0; b < bytes; ++b) buffer[count + b] = static_cast<char>(v >> (16 - 8 * b));
      count += static_cast<size_t>(bytes);
      return true;
    }
    for (int b = 0; b < bytes; ++b) {
      if (count >= room) return false;
      buffer[count++] = static_cast<char>(v >> (16 - 8 * b));
    }
    return true;
  };
  for (size_t i = 0; i < full; i += 4) {
    uint32_t v = uint32_t(pos[p[i]]) << 18 | uint32_t(pos[p[i + 1]]) << 12 |
                 uint32_t(pos[p[i + 2]]) << 6 | uint32_t(pos[p[i + 3]]);
    if (!store(v, 3)) return -1;
  }
  if (tail_bytes > 0) {
    uint32_t v = 0;
    for (size_t i = full; i < end; ++i) v |= uint32_t(pos[p[i]]) << (18 - 6 * (i - full));
    if (!store(v, tail_bytes)) return -1;
  }
  return static_cast<int>(count);
}

std::string Encode2(const unsigned char* buffer, int buffer_len) {
  std::string out = Encode(buffer, buffer_len);
  for (char& c : out) {
    if (c == '+') {
      c = '-';
    } else if (c == '/') {
      c = '_';
    }
  }
  return out;
}

int Decode2(const std::string& input, char* out_buffer, int buffer_len) {
  std::string copy = input;
  for (char& c : copy) {
    if (c == '-') {
      c = '+';
    } else if (c == '_') {
      c = '/';
    }
  }
  return Decode(copy, out_buffer, buffer_len);
}

}  // namespace BlBase64
}  // namespace bl
