#include "foundation/dedup/bs_murmur3.h"

#include <cassert>
#include <cstring>
#include <memory>

namespace bs {

namespace {

// Loads and stores are little-endian whatever the host; memcpy keeps them
// free of alignment traps and compiles to plain moves.
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof(v));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof(v));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline void Store64(uint8_t* p, uint64_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  std::memcpy(p, &v, sizeof(v));
}

inline void Store32(uint8_t* p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  std::memcpy(p, &v, sizeof(v));
}

inline uint64_t Rotl64(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
inline uint32_t Rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

inline uint64_t Fmix64(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ULL;
  k ^= k >> 33;
  return k;
}

inline uint32_t Fmix32(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85ebca6bU;
  h ^= h >> 13;
  h *= 0xc2b2ae35U;
  h ^= h >> 16;
  return h;
}

constexpr uint64_t kC1 = 0x87c37b91114253d5ULL;
constexpr uint64_t kC2 = 0x4cf5ad432745937fULL;

void X64Blocks(uint64_t* hh1, uint64_t* hh2, const uint8_t* p, size_t nblocks) {
  uint64_t h1 = *hh1;
  uint64_t h2 = *hh2;
  for (size_t i = 0; i < nblocks; ++i, p += MURMUR3_BLOCK_SIZE) {
    uint64_t k1 = Load64(p);
    uint64_t k2 = Load64(p + 8);

    k1 *= kC1;
    k1 = Rotl64(k1, 31);
    k1 *= kC2;
    h1 ^= k1;
    h1 = Rotl64(h1, 27);
    h1 += h2;
    h1 = h1 * 5 + 0x52dce729;

    k2 *= kC2;
    k2 = Rotl64(k2, 33);
    k2 *= kC1;
    h2 ^= k2;
    h2 = Rotl64(h2, 31);
    h2 += h1;
    h2 = h2 * 5 + 0x38495ab5;
  }
  *hh1 = h1;
  *hh2 = h2;
}

// Mixes the last `tail_len` (< 16) bytes and finalises. `mixed_len` is the
// length the finalisation folds in: the tail length, not the whole input.
void X64Final(uint64_t h1, uint64_t h2, const uint8_t* tail, size_t tail_len,
              uint64_t mixed_len, void* out) {
  uint64_t k1 = 0;
  uint64_t k2 = 0;
  for (size_t i = tail_len; i > 8; --i) {
    k2 = (k2 << 8) | tail[i - 1];
  }
  if (tail_len > 8) {
    k2 *= kC2;
    k2 = Rotl64(k2, 33);
    k2 *= kC1;
    h2 ^= k2;
  }
  for (size_t i = (tail_len < 8 ? tail_len : 8); i > 0; --i) {
    k1 = (k1 << 8) | tail[i - 1];
  }
  if (tail_len > 0) {
    k1 *= kC1;
    k1 = Rotl64(k1, 31);
    k1 *= kC2;
    h1 ^= k1;
  }

  h1 ^= mixed_len;
  h2 ^= mixed_len;
  h1 += h2;
  h2 += h1;
  h1 = Fmix64(h1);
  h2 = Fmix64(h2);
  h1 += h2;
  h2 += h1;

  uint8_t* o = static_cast<uint8_t*>(out);
  Store64(o, h1);
  Store64(o + 8, h2);
}

constexpr uint32_t kD1 = 0x239b961bU;
constexpr uint32_t kD2 = 0xab0e9789U;
constexpr uint32_t kD3 = 0x38b34ae5U;
constexpr uint32_t kD4 = 0xa1e38b93U;

void X86Blocks(uint32_t h[4], const uint8_t* p, size_t nblocks) {
  uint32_t h1 = h[0], h2 = h[1], h3 = h[2], h4 = h[3];
  for (size_t i = 0; i < nblocks; ++i, p += MURMUR3_BLOCK_SIZE) {
    uint32_t k1 = Load32(p);
    uint32_t k2 = Load32(p + 4);
    uint32_t k3 = Load32(p + 8);
    uint32_t k4 = Load32(p + 12);

    k1 *= kD1; k1 = Rotl32(k1, 15); k1 *= kD2; h1 ^= k1;
    h1 = Rotl32(h1, 19); h1 += h2; h1 = h1 * 5 + 0x561ccd1b;
    k2 *= kD2; k2 = Rotl32(k2, 16); k2 *= kD3; h2 ^= k2;
    h2 = Rotl32(h2, 17); h2 += h3; h2 = h2 * 5 + 0x0bcaa747;
    k3 *= kD3; k3 = Rotl32(k3, 17); k3 *= kD4; h3 ^= k3;
    h3 = Rotl32(h3, 15); h3 += h4; h3 = h3 * 5 + 0x96cd1c35;
    k4 *= kD4; k4 = Rotl32(k4, 18); k4 *= kD1; h4 ^= k4;
    h4 = Rotl32(h4, 13); h4 += h1; h4 = h4 * 5 + 0x32ac3b17;
  }
  h[0] = h1; h[1] = h2; h[2] = h3; h[3] = h4;
}

// Little-endian word of up to 4 tail bytes starting at `from`.
uint32_t TailWord(const uint8_t* tail, size_t tail_len, size_t from) {
  uint32_t k = 0;
  size_t end = tail_len < from + 4 ? tail_len : from + 4;
  for (size_t i = end; i > from; --i) k = (k << 8) | tail[i - 1];
  return k;
}

void X86Final(const uint32_t hin[4], const uint8_t* tail, size_t tail_len,
              uint32_t mixed_len, void* out) {
  uint32_t h1 = hin[0], h2 = hin[1], h3 = hin[2], h4 = hin[3];
  if (tail_len > 12) {
    uint32_t k4 = TailWord(tail, tail_len, 12);
    k4 *= kD4; k4 = Rotl32(k4, 18); k4 *= kD1; h4 ^= k4;
  }
  if (tail_len > 8) {
    uint32_t k3 = TailWord(tail, tail_len, 8);
    k3 *= kD3; k3 = Rotl32(k3, 17); k3 *= kD4; h3 ^= k3;
  }
  if (tail_len > 4) {
    uint32_t k2 = TailWord(tail, tail_len, 4);
    k2 *= kD2; k2 = Rotl32(k2, 16); k2 *= kD3; h2 ^= k2;
  }
  if (tail_len > 0) {
    uint32_t k1 = TailWord(tail, tail_len, 0);
    k1 *= kD1; k1 = Rotl32(k1, 15); k1 *= kD2; h1 ^= k1;
  }

  h1 ^= mixed_len; h2 ^= mixed_len; h3 ^= mixed_len; h4 ^= mixed_len;
  h1 += h2; h1 += h3; h1 += h4;
  h2 += h1; h3 += h1; h4 += h1;
  h1 = Fmix32(h1); h2 = Fmix32(h2); h3 = Fmix32(h3); h4 = Fmix32(h4);
  h1 += h2; h1 += h3; h1 += h4;
  h2 += h1; h3 += h1; h4 += h1;

  uint8_t* o = static_cast<uint8_t*>(out);
  Store32(o, h1);
  Store32(o + 4, h2);
  Store32(o + 8, h3);
  Store32(o + 12, h4);
}

// Feeds bytes into a streaming context; `blocks` mixes whole blocks.
template <typename BlockFn>
void StreamUpdate(murmur3_ctx_t* ctx, const void* data, size_t len,
                  BlockFn blocks) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  ctx->len += len;
  if (ctx->unparsed_len > 0) {
    assert(ctx->unparsed_len < MURMUR3_BLOCK_SIZE);
    size_t room = MURMUR3_BLOCK_SIZE - ctx->unparsed_len;
    size_t take = len < room ? len : room;
    std::memcpy(ctx->unparsed_bytes + ctx->unparsed_len, p, take);
    ctx->unparsed_len += take;
    p += take;
    len -= take;
    if (ctx->unparsed_len < MURMUR3_BLOCK_SIZE) return;
    blocks(ctx, ctx->unparsed_bytes, 1);
    ctx->unparsed_len = 0;
  }
  size_t nblocks = len / MURMUR3_BLOCK_SIZE;
  blocks(ctx, p, nblocks);
  p += nblocks * MURMUR3_BLOCK_SIZE;
  ctx->unparsed_len = len - nblocks * MURMUR3_BLOCK_SIZE;
  std::memcpy(ctx->unparsed_bytes, p, ctx->unparsed_len);
}

}  // namespace

void murmur3_x64_hash(const void* data, size_t len, void* out) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint64_t h1 = 0;
  uint64_t h2 = 0;
  size_t nblocks = len / MURMUR3_BLOCK_SIZE;
  X64Blocks(&h1, &h2, p, nblocks);
  size_t tail_len = len % MURMUR3_BLOCK_SIZE;
  X64Final(h1, h2, p + nblocks * MURMUR3_BLOCK_SIZE, tail_len, tail_len, out);
}

void murmur3_hash(const void* data, size_t len, void* out) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t h[4] = {0, 0, 0, 0};
  size_t nblocks = len / MURMUR3_BLOCK_SIZE;
  X86Blocks(h, p, nblocks);
  size_t tail_len = len % MURMUR3_BLOCK_SIZE;
  X86Final(h, p + nblocks * MURMUR3_BLOCK_SIZE, tail_len,
           static_cast<uint32_t>(tail_len), out);
}

void murmur3_x64_init(murmur3_ctx_t* ctx, uint32_t seed) {
  std::memset(ctx, 0, sizeof(*ctx));
  ctx->hh1 = seed;
  ctx->hh2 = seed;
}

void murmur3_x64_update(murmur3_ctx_t* ctx, const void* data, size_t len) {
  StreamUpdate(ctx, data, len,
               [](murmur3_ctx_t* c, const uint8_t* p, size_t n) {
                 X64Blocks(&c->hh1, &c->hh2, p, n);
               });
}

void murmur3_x64_finalize(murmur3_ctx_t* ctx, void* out) {
  // Every byte was counted by update already: the tail is not added twice,
  // so a streamed hash matches the one-shot fingerprint.
  X64Final(ctx->hh1, ctx->hh2, ctx->unparsed_bytes, ctx->unparsed_len,
           ctx->len % MURMUR3_BLOCK_SIZE, out);
  std::memset(ctx, 0, sizeof(*ctx));
}

void murmur3_init(murmur3_ctx_t* ctx, uint32_t seed) {
  std::memset(ctx, 0, sizeof(*ctx));
  ctx->h1 = ctx->h2 = ctx->h3 = ctx->h4 = seed;
}

void murmur3_update(murmur3_ctx_t* ctx, const void* data, size_t len) {
  StreamUpdate(ctx, data, len,
               [](murmur3_ctx_t* c, const uint8_t* p, size_t n) {
                 uint32_t h[4] = {c->h1, c->h2, c->h3, c->h4};
                 X86Blocks(h, p, n);
                 c->h1 = h[0]; c->h2 = h[1]; c->h3 = h[2]; c->h4 = h[3];
               });
}

void murmur3_finalize(murmur3_ctx_t* ctx, void* out) {
  uint32_t h[4] = {ctx->h1, ctx->h2, ctx->h3, ctx->h4};
  X86Final(h, ctx->unparsed_bytes, ctx->unparsed_len,
           static_cast<uint32_t>(ctx->len % MURMUR3_BLOCK_SIZE), out);
  std::memset(ctx, 0, sizeof(*ctx));
}

void CalcMurMur3(const void* data, size_t len, void* out) {
  murmur3_x64_hash(data, len, out);
}

void CalcZeroHash(int32_t len, void* out) {
  size_t n = len > 0 ? static_cast<size_t>(len) : 0;
  std::unique_ptr<uint8_t[]> zeros(new uint8_t[n > 0 ? n : 1]());
  murmur3_x64_hash(zeros.get(), n, out);
}

uint32_t Hash32(const char* data, size_t n, uint32_t seed) {
  const uint32_t m = 0xc6a4a793U;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data);
  const uint8_t* limit = p + n;
  uint32_t h = seed ^ static_cast<uint32_t>(n * m);
  while (limit - p >= 4) {
    h += Load32(p);
    p += 4;
    h *= m;
    h ^= (h >> 16);
  }
  switch (limit - p) {
    case 3:
      h += static_cast<uint32_t>(p[2]) << 16;
      [[fallthrough]];
    case 2:
      h += static_cast<uint32_t>(p[1]) << 8;
      [[fallthrough]];
    case 1:
      h += p[0];
      h *= m;
      h ^= (h >> 24);
      break;
    default:
      break;
  }
  return h;
}

}  // namespace bs
