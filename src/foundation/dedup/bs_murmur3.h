// Hash functions of the dedup layer. The 128-bit fingerprint is the
// MurmurHash3 scheme with one difference in its finalisation (the length
// mixed in is the length modulo 16); peers compare these fingerprints, so
// the rule is fixed to the bit. All functions are pure and thread-safe: the
// streaming forms keep their state only in the caller's context.
#ifndef TREMLOW_FOUNDATION_DEDUP_BS_MURMUR3_H_
#define TREMLOW_FOUNDATION_DEDUP_BS_MURMUR3_H_

#include <cstddef>
#include <cstdint>

namespace bs {

enum { MURMUR3_BLOCK_SIZE = 16 };

typedef struct murmur3_ctx_s {
  union {
    struct {
      uint32_t h1, h2, h3, h4;
    };
    struct {
      uint64_t hh1, hh2;
    };
  };
  size_t len;
  uint8_t unparsed_bytes[MURMUR3_BLOCK_SIZE];
  size_t unparsed_len;
} murmur3_ctx_t;

// One-shot 128-bit forms, seed 0, writing 16 bytes to `out`.
void murmur3_x64_hash(const void* data, size_t len, void* out);
void murmur3_hash(const void* data, size_t len, void* out);

// Streaming forms. A streamed hash equals the one-shot hash of the same
// variant and seed, however the input is split.
void murmur3_x64_init(murmur3_ctx_t* ctx, uint32_t seed);
void murmur3_x64_update(murmur3_ctx_t* ctx, const void* data, size_t len);
void murmur3_x64_finalize(murmur3_ctx_t* ctx, void* out);
void murmur3_init(murmur3_ctx_t* ctx, uint32_t seed);
void murmur3_update(murmur3_ctx_t* ctx, const void* data, size_t len);
void murmur3_finalize(murmur3_ctx_t* ctx, void* out);

// The 16-byte fingerprint of a byte range.
void CalcMurMur3(const void* data, size_t len, void* out);
// The fingerprint of `len` zero bytes.
void CalcZeroHash(int32_t len, void* out);

// A small 32-bit hash for in-memory tables.
uint32_t Hash32(const char* data, size_t n, uint32_t seed);

}  // namespace bs

#endif  // TREMLOW_FOUNDATION_DEDUP_BS_MURMUR3_H_
