#include "platform/bl_base64.h"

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
  int count = 0;
  uint32_t group = 0;
  int in_group = 0;
  // Emits the top `bytes` bytes of a 24-bit group.
  auto emit = [&](uint32_t v, int bytes) -> bool {
    for (int b = 0; b < bytes; ++b) {
      if (!counting) {
        if (count >= len) return false;
        buffer[count] = static_cast<char>((v >> (16 - 8 * b)) & 0xFF);
      }
      ++count;
    }
    return true;
  };
  for (char ch : encoded_string) {
    int v = pos[static_cast<unsigned char>(ch)];
    if (v < 0) break;  // "=", a line break or any other byte ends the input
    group = (group << 6) | static_cast<uint32_t>(v);
    if (++in_group == 4) {
      if (!emit(group, 3)) return -1;
      group = 0;
      in_group = 0;
    }
  }
  if (in_group > 0) {
    group <<= 6 * (4 - in_group);
    if (!emit(group, in_group - 1)) return -1;
  }
  return count;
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
