#include "foundation/bs_bitmap.h"

#include <cstdlib>
#include <cstring>

#include "foundation/bs_string_helper.h"

namespace bs {

namespace {

uint8_t* AllocOrDie(size_t len) {
  // Callers decode and refuse empty input first; this guards the contract
  // in every build type.
  if (len == 0) std::abort();
  return new uint8_t[len]();
}

int PopCount8(uint8_t b) { return __builtin_popcount(b); }

}  // namespace

BitMap::BitMap(const std::string& bytes)
    : _buf(AllocOrDie(bytes.size())), _len(bytes.size()) {
  std::memcpy(_buf, bytes.data(), _len);
}

BitMap::BitMap(const void* data, size_t len)
    : _buf(AllocOrDie(len)), _len(len) {
  if (data == nullptr) std::abort();
  std::memcpy(_buf, data, _len);
}

BitMap::BitMap(size_t len) : _buf(AllocOrDie(len)), _len(len) {}

BitMap::~BitMap() { delete[] _buf; }

bool BitMap::Test(size_t pos) const {
  if (pos >= Size()) return false;
  return (_buf[pos / BIT_SIZE] >> (pos % BIT_SIZE)) & 1u;
}

void BitMap::Set(size_t pos) {
  if (pos >= Size()) return;
  _buf[pos / BIT_SIZE] =
      static_cast<uint8_t>(_buf[pos / BIT_SIZE] | (1u << (pos % BIT_SIZE)));
}

std::string BitMap::String() const {
  return std::string(reinterpret_cast<const char*>(_buf), _len);
}

std::string BitMap::HexString() const {
  size_t last = seekLast();
  if (last == 0 && !Test(0)) return "0";
  return string_helper::binary_to_hex_string(_buf, last / BIT_SIZE + 1);
}

size_t BitMap::ValidCount() const {
  size_t count = 0;
  size_t i = 0;
  for (; i + 4 <= _len; i += 4) {
    uint32_t word;
    std::memcpy(&word, _buf + i, sizeof(word));
    count += static_cast<size_t>(__builtin_popcount(word));
  }
  for (; i < _len; ++i) count += static_cast<size_t>(PopCount8(_buf[i]));
  return count;
}

size_t BitMap::seekLast() const {
  for (size_t i = _len; i-- > 0;) {
    if (_buf[i] != 0) {
      return i * BIT_SIZE + (31 - static_cast<size_t>(__builtin_clz(_buf[i])));
    }
  }
  return 0;
}

}  // namespace bs
