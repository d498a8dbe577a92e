#include "foundation/bs_lzo.h"

#include <lzo/lzo1x.h>

#include <algorithm>
#include <exception>

namespace bs {

namespace {

// At least LZO1X-1's own need, whatever the pointer size.
const size_t kWorkAreaSize =
    std::max<size_t>(131072, LZO1X_1_MEM_COMPRESS);

// First output buffer for len input bytes: room for a whole slice, or for a
// good ratio on larger blocks, so valid data mostly decodes in one pass.
size_t FirstOutputGuess(size_t len) {
  const size_t kMinimum = 262144, kRatio = 8;
  if (len > static_cast<size_t>(-1) / kRatio) return static_cast<size_t>(-1);
  return std::max(kMinimum, len * kRatio);
}

}  // namespace

BsCompress_Lzo::BsCompress_Lzo() : _wrkmem(nullptr) {}

BsCompress_Lzo::~BsCompress_Lzo() { delete[] _wrkmem; }

BsStatus BsCompress_Lzo::Init(const std::string& alg) {
  if (alg != "lzo1x_1") {
    return BsStatus(-1, "lzo can not support algorithm %s", alg.c_str());
  }
  int r = lzo_init();
  if (r != LZO_E_OK) return BsStatus(-1, "init lzo failed. errno: %d", r);
  if (_wrkmem == nullptr) _wrkmem = new uint8_t[kWorkAreaSize];
  return BsStatusOk;
}

BsStatus BsCompress_Lzo::Compress(const uint8_t* data, size_t len,
                                  std::string* compressed) {
  if (data == nullptr || len == 0 || compressed == nullptr) {
    return BsStatus(BS_ERROR_PARAM, "lzo compress  param is invalid.");
  }
  if (_wrkmem == nullptr) {
    return BsStatus(BS_ERROR_BAD_STATUS, "lzo compressor is not initialised.");
  }
  if (len > static_cast<size_t>(-1) / 2) {
    return BsStatus(BS_ERROR_PARAM, "lzo compress  param is invalid.");
  }
  std::string out;
  try {
    out.resize(len + len / 16 + 67);
  } catch (const std::exception&) {
    return BsStatus(BS_ERROR_ENOMEM, "lzo compress: no memory for %zu bytes",
                    len);
  }
  lzo_uint out_len = out.size();
  int r = lzo1x_1_compress(data, len, reinterpret_cast<lzo_bytep>(&out[0]),
                           &out_len, _wrkmem);
  if (r != LZO_E_OK) {
    return BsStatus(-1, "internal error - compression failed: %d", r);
  }
  out.resize(out_len);
  compressed->swap(out);
  return BsStatusOk;
}

BsStatus BsCompress_Lzo::Uncompress(const uint8_t* data, size_t len,
                                    size_t origin_size,
                                    std::string* uncompressed) {
  if (data == nullptr || len == 0 || uncompressed == nullptr) {
    return BsStatus(BS_ERROR_PARAM, "lzo uncompress param is invalid.");
  }
  // origin_size comes from stored metadata and may be damaged, so the buffer
  // starts at what the input plausibly needs and doubles only when the
  // decoder runs out of room: a bad size costs about what the data yields.
  size_t cap = std::min(origin_size, FirstOutputGuess(len));
  std::string out;
  lzo_uint out_len = 0;
  int r = LZO_E_OK;
  for (;;) {
    try {
      std::string().swap(out);
      // A byte at least keeps a valid pointer for an origin_size of 0.
      out.resize(cap == 0 ? 1 : cap);
    } catch (const std::exception&) {
      return BsStatus(BS_ERROR_ENOMEM, "lzo uncompress: no memory for %zu bytes",
                      cap);
    }
    out_len = cap;
    r = lzo1x_decompress_safe(data, len, reinterpret_cast<lzo_bytep>(&out[0]),
                              &out_len, nullptr);
    if (r != LZO_E_OUTPUT_OVERRUN || cap == origin_size) break;
    cap = cap > origin_size / 2 ? origin_size : cap * 2;
  }
  if (r != LZO_E_OK) {
    return BsStatus(-1, "internal error - compression failed: %d %u", r,
                    static_cast<unsigned>(out_len));
  }
  out.resize(out_len);
  uncompressed->swap(out);
  return BsStatusOk;
}

}  // namespace bs
