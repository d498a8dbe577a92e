// BsCompress_Lzo compresses with LZO1X-1 and decompresses with the bounds-
// checked LZO decoder, so damaged input never reads or writes outside the
// buffers. One thread at a time: the work area is shared by the calls.
#ifndef TREMLOW_FOUNDATION_BS_LZO_H_
#define TREMLOW_FOUNDATION_BS_LZO_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/bs_compress.h"

namespace bs {

class BsCompress_Lzo : public BsCompress {
 public:
  BsCompress_Lzo();
  ~BsCompress_Lzo() override;

  BsCompress_Lzo(const BsCompress_Lzo&) = delete;
  BsCompress_Lzo& operator=(const BsCompress_Lzo&) = delete;

  BsStatus Init(const std::string& alg) override;
  BsStatus Compress(const uint8_t* data, size_t len,
                    std::string* compressed) override;
  BsStatus Uncompress(const uint8_t* data, size_t len, size_t origin_size,
                      std::string* uncompressed) override;

 private:
  uint8_t* _wrkmem;
};

}  // namespace bs

#endif  // TREMLOW_FOUNDATION_BS_LZO_H_
