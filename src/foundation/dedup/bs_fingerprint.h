// FingerPrint is the 128-bit fingerprint of a chunk. Its 16-byte form (the
// first word then the second, each little-endian) is what travels on the
// wire and in stored records. A plain value; not synchronised.
#ifndef TREMLOW_FOUNDATION_DEDUP_BS_FINGERPRINT_H_
#define TREMLOW_FOUNDATION_DEDUP_BS_FINGERPRINT_H_

#include <cstdint>
#include <string>

namespace bs {

class FingerPrint {
 public:
  enum { kSize = 16 };

  FingerPrint() : x{0, 0} {}
  FingerPrint(uint64_t first, uint64_t second) : x{first, second} {}
  FingerPrint(const FingerPrint& other) = default;
  FingerPrint& operator=(const FingerPrint& other) = default;

  // Reads a 16-byte form back into words.
  static FingerPrint FromBytes(const void* bytes);

  // The 16-byte form, raw bytes (not hex).
  std::string String() const;
  // Writes the 16-byte form to `out`.
  void ToBytes(void* out) const;

  // True for a fingerprint never computed or set (both words 0).
  bool Valid() const { return x[0] == 0 && x[1] == 0; }

  // The fingerprint of `size` zero bytes.
  static FingerPrint ZeroFp(int32_t size);

  bool operator==(const FingerPrint& other) const {
    return x[0] == other.x[0] && x[1] == other.x[1];
  }
  bool operator!=(const FingerPrint& other) const { return !(*this == other); }

  uint64_t x[2];
};

}  // namespace bs

#endif  // TREMLOW_FOUNDATION_DEDUP_BS_FINGERPRINT_H_
