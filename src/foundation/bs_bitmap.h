// BitMap is a fixed-length map of bits over an owned byte buffer: bit i is
// bit (i mod 8) of byte i / 8, least significant bit first. The map never
// grows. Once built it may be read by several threads at once; Set needs
// external synchronisation.
#ifndef TREMLOW_FOUNDATION_BS_BITMAP_H_
#define TREMLOW_FOUNDATION_BS_BITMAP_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace bs {

class BitMap {
 public:
  static const size_t BIT_SIZE = 8;

  // Each constructor needs at least one byte and aborts otherwise.
  explicit BitMap(const std::string& bytes);
  BitMap(const void* data, size_t len);
  explicit BitMap(size_t len);  // all bits clear
  ~BitMap();

  BitMap(const BitMap&) = delete;
  BitMap& operator=(const BitMap&) = delete;

  size_t Size() const { return _len * BIT_SIZE; }

  // False for a position at or past Size().
  bool Test(size_t pos) const;
  // Ignored for a position at or past Size().
  void Set(size_t pos);

  // The raw bytes.
  std::string String() const;
  // Lower-case hex up to the last byte holding a set bit; "0" when none is.
  std::string HexString() const;
  // Number of set bits.
  size_t ValidCount() const;
  // Position of the highest set bit; 0 when no bit is set.
  size_t seekLast() const;

 private:
  uint8_t* _buf;
  size_t _len;
};

}  // namespace bs

#endif  // TREMLOW_FOUNDATION_BS_BITMAP_H_
