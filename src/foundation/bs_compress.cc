#include "foundation/bs_compress.h"

#include "foundation/bs_lzo.h"

namespace bs {

BsStatus MakeCompress(const std::string& type, const std::string& alg,
                      BsCompress*& compress) {
  if (type != "lzo") {
    return BsStatus(-1, "compress type %s is not support.", type.c_str());
  }
  compress = new BsCompress_Lzo();
  BsStatus s = compress->Init(alg);
  if (s.Failure()) {
    delete compress;
    compress = nullptr;
    return s;
  }
  return BsStatusOk;
}

}  // namespace bs
