#include "foundation/dedup/bs_fingerprint.h"

#include "foundation/dedup/bs_murmur3.h"

namespace bs {

namespace {

uint64_t LoadLe64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void StoreLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

}  // namespace

FingerPrint FingerPrint::FromBytes(const void* bytes) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  return FingerPrint(LoadLe64(p), LoadLe64(p + 8));
}

void FingerPrint::ToBytes(void* out) const {
  uint8_t* p = static_cast<uint8_t*>(out);
  StoreLe64(p, x[0]);
  StoreLe64(p + 8, x[1]);
}

std::string FingerPrint::String() const {
  std::string s(kSize, '\0');
  ToBytes(&s[0]);
  return s;
}

FingerPrint FingerPrint::ZeroFp(int32_t size) {
  uint8_t digest[kSize];
  CalcZeroHash(size, digest);
  return FromBytes(digest);
}

}  // namespace bs
