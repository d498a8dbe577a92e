// BsCompress is the block compressor of single slices. Streams are raw,
// without header or length, so callers keep both sizes themselves. An object
// is used by one thread at a time.
#ifndef TREMLOW_FOUNDATION_BS_COMPRESS_H_
#define TREMLOW_FOUNDATION_BS_COMPRESS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/bs_status.h"

namespace bs {

class BsCompress {
 public:
  virtual ~BsCompress() {}
  virtual BsStatus Init(const std::string& alg) = 0;
  // Replaces *compressed with the compressed form of data[0, len).
  virtual BsStatus Compress(const uint8_t* data, size_t len,
                            std::string* compressed) = 0;
  // Replaces *uncompressed with at most origin_size decompressed bytes;
  // a stream that is damaged or holds more than origin_size bytes fails.
  virtual BsStatus Uncompress(const uint8_t* data, size_t len,
                              size_t origin_size,
                              std::string* uncompressed) = 0;
};

// Makes a compressor of `type` ("lzo") initialised with `alg` ("lzo1x_1").
// On success `compress` holds a new object that the caller deletes; on a
// failing Init it is null; for an unknown type it is left unchanged.
BsStatus MakeCompress(const std::string& type, const std::string& alg,
                      BsCompress*& compress);

}  // namespace bs

#endif  // TREMLOW_FOUNDATION_BS_COMPRESS_H_
