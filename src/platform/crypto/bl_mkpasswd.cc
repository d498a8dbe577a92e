#include "platform/crypto/bl_mkpasswd.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <new>

#include "platform/crypto/bl_aes.h"
#include "platform/log/bl_log.h"

namespace bl {

namespace {

constexpr size_t kSaltLen = 16;
constexpr size_t kDefaultRounds = 5000;
constexpr size_t kMinRounds = 1000;
constexpr size_t kMaxRounds = 999999999;
constexpr size_t kDigestLen = 64;

const char kCryptAlphabet[] =
    "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The digest bytes in the order the scheme encodes them, three at a time
// (the first of each triple in the top bits), the last byte alone.
const unsigned char kOrder[21][3] = {
    {0, 21, 42},  {22, 43, 1},  {44, 2, 23},  {3, 24, 45},  {25, 46, 4},
    {47, 5, 26},  {6, 27, 48},  {28, 49, 7},  {50, 8, 29},  {9, 30, 51},
    {31, 52, 10}, {53, 11, 32}, {12, 33, 54}, {34, 55, 13}, {56, 14, 35},
    {15, 36, 57}, {37, 58, 16}, {59, 17, 38}, {18, 39, 60}, {40, 61, 19},
    {62, 20, 41}};

void AppendBase64(std::string* out, unsigned b2, unsigned b1, unsigned b0, int n) {
  unsigned w = (b2 << 16) | (b1 << 8) | b0;
  for (int i = 0; i < n; ++i) {
    out->push_back(kCryptAlphabet[w & 0x3f]);
    w >>= 6;
  }
}

struct WipeDelete {
  size_t n;
  void operator()(unsigned char* p) const {
    secure_clean_memory(p, n);
    delete[] p;
  }
};
typedef std::unique_ptr<unsigned char[], WipeDelete> WipedBytes;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct MdFree {
  void operator()(EVP_MD* m) const { EVP_MD_free(m); }
};

// One SHA-512 over a sequence of byte ranges; the context is reused.
class Sha512 {
 public:
  Sha512(EVP_MD_CTX* ctx, const EVP_MD* md) : _ctx(ctx), _md(md) {}
  bool Begin() { return _ok = EVP_DigestInit_ex(_ctx, _md, nullptr) == 1; }
  void Add(const void* p, size_t n) {
    if (_ok && n > 0) _ok = EVP_DigestUpdate(_ctx, p, n) == 1;
  }
  bool Finish(unsigned char* out) {
    if (_ok) _ok = EVP_DigestFinal_ex(_ctx, out, nullptr) == 1;
    return _ok;
  }

 private:
  EVP_MD_CTX* _ctx;
  const EVP_MD* _md;
  bool _ok = false;
};

// n bytes of the digest repeated (the scheme's P and S sequences).
void Spread(unsigned char* out, const unsigned char* digest, size_t n) {
  for (; n >= kDigestLen; n -= kDigestLen, out += kDigestLen) memcpy(out, digest, kDigestLen);
  memcpy(out, digest, n);
}

bool SaltCharsOk(const std::string& salt) {
  for (char c : salt) {
    if (c <= 0x20 || c > 0x7e || c == '$' || c == ':') return false;
  }
  return true;
}

}  // namespace

bool mkpasswd(const secure_string& passwd, const std::string& salt,
              std::string& result, size_t rounds) {
  if (salt.size() != kSaltLen) {
    BL_TRACE("invalid salt size: %llu", static_cast<unsigned long long>(salt.size()));
    return false;
  }
  if (!SaltCharsOk(salt)) {
    BL_TRACE("invalid salt: a character outside printable text, or $ or :");
    return false;
  }
  if (rounds < kMinRounds || rounds > kMaxRounds) {
    BL_TRACE("invalid parament: rounds = %llu", static_cast<unsigned long long>(rounds));
    return false;
  }
  if (passwd.empty()) {
    BL_TRACE("invalid parament: passwd is empty");
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) {
    BL_TRACE("create EVP_MD_CTX failed");
    return false;
  }
  // Fetched once: each round's initialisation then reuses it.
  std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(nullptr, "SHA512", nullptr));
  if (!md) {
    PrintOpensslError();
    return false;
  }
  const size_t key_len = passwd.size();
  WipedBytes p_seq(new (std::nothrow) unsigned char[key_len], WipeDelete{key_len});
  if (!p_seq) {
    BL_TRACE("create byte[%llu] failed", static_cast<unsigned long long>(key_len));
    return false;
  }
  const unsigned char* key = reinterpret_cast<const unsigned char*>(passwd.data());
  const unsigned char* s = reinterpret_cast<const unsigned char*>(salt.data());
  unsigned char a[kDigestLen];
  unsigned char b[kDigestLen];
  unsigned char dp[kDigestLen];
  unsigned char ds[kDigestLen];
  unsigned char s_seq[kSaltLen];
  struct Wipe {
    unsigned char* bufs[5];
    size_t sizes[5];
    ~Wipe() {
      for (int i = 0; i < 5; ++i) secure_clean_memory(bufs[i], sizes[i]);
    }
  } wipe{{a, b, dp, ds, s_seq}, {kDigestLen, kDigestLen, kDigestLen, kDigestLen, kSaltLen}};

  Sha512 h(ctx.get(), md.get());
  bool ok = h.Begin();
  h.Add(key, key_len);
  h.Add(s, kSaltLen);
  h.Add(key, key_len);
  ok = ok && h.Finish(b);

  ok = ok && h.Begin();
  h.Add(key, key_len);
  h.Add(s, kSaltLen);
  size_t cnt;
  for (cnt = key_len; cnt > kDigestLen; cnt -= kDigestLen) h.Add(b, kDigestLen);
  h.Add(b, cnt);
  for (cnt = key_len; cnt > 0; cnt >>= 1) {
    if (cnt & 1) {
      h.Add(b, kDigestLen);
    } else {
      h.Add(key, key_len);
    }
  }
  ok = ok && h.Finish(a);

  ok = ok && h.Begin();
  for (cnt = 0; cnt < key_len; ++cnt) h.Add(key, key_len);
  ok = ok && h.Finish(dp);
  if (ok) Spread(p_seq.get(), dp, key_len);

  ok = ok && h.Begin();
  for (cnt = 0; cnt < 16u + a[0]; ++cnt) h.Add(s, kSaltLen);
  ok = ok && h.Finish(ds);
  if (ok) Spread(s_seq, ds, kSaltLen);

  for (size_t r = 0; ok && r < rounds; ++r) {
    ok = h.Begin();
    if (r & 1) {
      h.Add(p_seq.get(), key_len);
    } else {
      h.Add(a, kDigestLen);
    }
    if (r % 3 != 0) h.Add(s_seq, kSaltLen);
    if (r % 7 != 0) h.Add(p_seq.get(), key_len);
    if (r & 1) {
      h.Add(a, kDigestLen);
    } else {
      h.Add(p_seq.get(), key_len);
    }
    ok = ok && h.Finish(a);
  }
  if (!ok) {
    PrintOpensslError();
    return false;
  }

  std::string out = "$6$";
  if (rounds != kDefaultRounds) out += "rounds=" + std::to_string(rounds) + "$";
  out += salt;
  out += "$";
  for (const auto& t : kOrder) AppendBase64(&out, a[t[0]], a[t[1]], a[t[2]], 4);
  AppendBase64(&out, 0, 0, a[63], 2);
  result = out;
  return true;
}

}  // namespace bl
