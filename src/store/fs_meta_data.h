// The record of one chunk: its fingerprint and where the holder of its bytes
// keeps them. A plain value type; the 40-byte layout is also the per-slice
// record of the versioned file store, so it must not change.
#ifndef TREMLOW_STORE_FS_META_DATA_H_
#define TREMLOW_STORE_FS_META_DATA_H_

#include <cstdint>

namespace fs {

// A chunk's 128-bit fingerprint as the foundation's FingerPrint holds it.
struct MetaDataHash {
  uint64_t x[2] = {0, 0};

  bool operator==(const MetaDataHash& o) const { return x[0] == o.x[0] && x[1] == o.x[1]; }
  bool operator!=(const MetaDataHash& o) const { return !(*this == o); }
};

struct MetaData {
  MetaDataHash hash;
  uint64_t timestamp = 0;  // version that holds the bytes; 0 for a miss
  uint64_t offset = 0;     // offset of the bytes in that version's data
  uint32_t len = 0;        // chunk length in bytes
  uint32_t reserve = 0;    // always 0
};

static_assert(sizeof(MetaDataHash) == 16, "fingerprint record is 16 bytes");
static_assert(sizeof(MetaData) == 40, "chunk record is 40 bytes");

}  // namespace fs

#endif  // TREMLOW_STORE_FS_META_DATA_H_
