#include "foundation/dedup/bs_murmur3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/dedup/bs_fingerprint.h"

namespace bs {
namespace {

std::string Hex(const void* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  const uint8_t* b = static_cast<const uint8_t*>(p);
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[b[i] >> 4];
    s += kDigits[b[i] & 15];
  }
  return s;
}

std::string Fp(const std::string& in) {
  uint8_t out[16];
  CalcMurMur3(in.data(), in.size(), out);
  return Hex(out, 16);
}

// Byte i is (i*31+7)&0xff: a pattern that differs in every position of a
// block, so word order and tail assembly mistakes show.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + 7) & 0xff);
  return s;
}

struct Vector {
  size_t len;
  const char* fp;
};

// Produced by an independent transcription of the published algorithm with
// the tail-length finalisation.
const Vector kPatternVectors[] = {
    {0, "00000000000000000000000000000000"},
    {1, "17bd72899d9027c4dd99b1452a70155c"},
    {2, "90f5777b245daabceed7327fc8e89b2b"},
    {3, "3ba2a04dda6eff33fb3a3cd98b5e905f"},
    {4, "b4a3373991951133661d61db45082e64"},
    {5, "0fe0388754324363fc8aad335c8e3605"},
    {6, "40c1d5aa6d24b772368d240cef8c7412"},
    {7, "1cb9d9c2fcfd143f4f20f19810fdeb01"},
    {8, "5dafa33e0c1327d932687efbb44cabee"},
    {9, "e43bfbfbf3430f32a2f746d02d1773a3"},
    {10, "97807e5e9d5b19fa4a8ecd4e4343b0d3"},
    {11, "12e7ec2e20449a091dfdbe3ccd1f4c43"},
    {12, "04bfeff933c9f046f508e142fc4c994d"},
    {13, "c4b3b087c7c6b8e5a7c012fd52d1ffb5"},
    {14, "d58692fd93bb2e67060c595accd4a615"},
    {15, "17ab8267b5f475375e412bb1809d296c"},
    {16, "f6cbcc3cac49fdff39bf626bdb92d0f7"},
    {17, "d934c0db909d54d6d1d1e28c1222ce06"},
    {18, "bb088259756e0b3eff434395f4063178"},
    {19, "ba12b8f8dc6d93b4dfc73af9f78e3472"},
    {20, "5dc2d5b65667561d9ba186b0ad571a01"},
    {21, "c36038f3d511e966f53f54d208cca81c"},
    {22, "f1ff98a75521bc19a50b104ccff539dc"},
    {23, "e83ebdfc7d684e51db85e2c2fdc7fe16"},
    {24, "c5b109da7e5e893f20125b8b1dba6c46"},
    {25, "6ef7522ed809ed69782496017ce95e61"},
    {26, "3e24cb5640aa711dd091a7fc97151b2c"},
    {27, "83cc0137d28533eb5d279fddca3f2c9f"},
    {28, "fd5e993872dbb15c9db98441216f700b"},
    {29, "640c89d5691401726831f1f3add1d6ef"},
    {30, "4a8b914f643d6e1bca41aaebfc4c64b4"},
    {31, "fee3bcacad04e6ba48292a280700c772"},
    {4096, "097c0b65eba1fd31cb2977b485d3cdec"},
    {4097, "383400920957cc7d9d63d021f3ddc343"},
    {4098, "25e25d4dd32732f4bfeec35e85b43c62"},
    {4099, "768a67bd838149907ad75254cfb5149c"},
    {4100, "df5923c4411a64f12faed0fee0f7fb95"},
    {4101, "51a5b49a713eaed7e43fe0e40b29e975"},
    {4102, "3ef4cb2a4a0bfae0ffa49032c02aee8d"},
    {4103, "31f2736959d7519735b374a72621cb31"},
    {4104, "8130f5f54ed63aed5978a22924269aa1"},
    {4105, "d57d761abdc9e2976a729cd4ff7eb3a2"},
    {4106, "9fdb89f085734304e53ccda4295a1f5b"},
    {4107, "53adb0e288da38f75452830538a87a79"},
    {4108, "51bf91fad793d149150138eba5682020"},
    {4109, "ff9bdd65b0ae0252db89e8d205e720ff"},
    {4110, "e9f610d53bc3d67587be03a68c92b35c"},
    {4111, "02ae616008384fce0edeb1960a33eff6"},
    {131071, "29e49bf821be223195ea01d196897000"},
    {131072, "5370b251f70863890ea4f449de2f1c02"},
    {131073, "d9fd7776f1b0360357c1d6dd85d01a58"},
};

TEST(BsMurmur3Test, PatternVectorsEveryTailLength) {
  for (const Vector& v : kPatternVectors) {
    EXPECT_EQ(v.fp, Fp(Pattern(v.len))) << "length " << v.len;
  }
}

// Short inputs equal the published hash; longer ones differ by the
// finalisation only.
TEST(BsMurmur3Test, KnownFingerprints) {
  const struct {
    std::string in;
    const char* fp;
  } cases[] = {
      {"", "00000000000000000000000000000000"},
      {"a", "897859f6655555855a890e51483ab5e6"},
      {"abc", "6778ad3f3f3f96b4522dca264174a23b"},
      {"0123456789abcdef", "0b600e6ce530149ebf74d064f849f1ad"},
      {"0123456789abcdefXYZ", "5d7db30d92f3090793fd366ddd548fd5"},
      {std::string(16, '\0'), "5bbc482e4a4991a5dc424410d73d0f16"},
      {std::string(32, '\0'), "e312b6340437e17d1800c9569bb83b19"},
      {std::string(131072, '\0'), "9239fa8e1d7baf5eb537f0d754e3df02"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.fp, Fp(c.in)) << "length " << c.in.size();
  }
}

TEST(BsMurmur3Test, ZeroHashMatchesHashOfZeros) {
  uint8_t out[16];
  CalcZeroHash(131072, out);
  EXPECT_EQ("9239fa8e1d7baf5eb537f0d754e3df02", Hex(out, 16));
  CalcZeroHash(0, out);
  EXPECT_EQ("00000000000000000000000000000000", Hex(out, 16));
  EXPECT_EQ(Fp(std::string(32, '\0')),
            Hex(FingerPrint::ZeroFp(32).String().data(), 16));
}

TEST(BsMurmur3Test, UnalignedInputHashesTheSame) {
  std::string data = Pattern(131072 + 15);
  std::string copy = std::string(1, 'x') + data;
  uint8_t a[16], b[16];
  CalcMurMur3(data.data(), data.size(), a);
  CalcMurMur3(copy.data() + 1, data.size(), b);
  EXPECT_EQ(0, std::memcmp(a, b, 16));
}

TEST(BsMurmur3Test, StreamingEqualsOneShotForAnySplit) {
  std::string data = Pattern(1000);
  uint8_t want64[16], want32[16];
  murmur3_x64_hash(data.data(), data.size(), want64);
  murmur3_hash(data.data(), data.size(), want32);
  const size_t steps[] = {1, 3, 15, 16, 17, 100, 1000};
  for (size_t step : steps) {
    murmur3_ctx_t c64, c32;
    murmur3_x64_init(&c64, 0);
    murmur3_init(&c32, 0);
    for (size_t off = 0; off < data.size(); off += step) {
      size_t n = std::min(step, data.size() - off);
      murmur3_x64_update(&c64, data.data() + off, n);
      murmur3_update(&c32, data.data() + off, n);
    }
    uint8_t got64[16], got32[16];
    murmur3_x64_finalize(&c64, got64);
    murmur3_finalize(&c32, got32);
    EXPECT_EQ(Hex(want64, 16), Hex(got64, 16)) << "step " << step;
    EXPECT_EQ(Hex(want32, 16), Hex(got32, 16)) << "step " << step;
    EXPECT_EQ(0u, c64.len);
    EXPECT_EQ(0u, c64.hh1);
  }
}

TEST(BsMurmur3Test, ThirtyTwoBitForm) {
  uint8_t out[16];
  murmur3_hash("abc", 3, out);
  EXPECT_EQ("d1c6cd75a506b0a2a506b0a2a506b0a2", Hex(out, 16));
  murmur3_hash("0123456789abcdefXYZ", 19, out);
  EXPECT_EQ("e3c4ec9fa513402bcdd59812b039fa92", Hex(out, 16));
}

TEST(BsMurmur3Test, Hash32) {
  EXPECT_EQ(0xac7e1f42u, Hash32("abc", 3, 0));
  EXPECT_EQ(0xc0eb4c52u, Hash32("hello", 5, 0));
}

TEST(BsFingerPrintTest, WireFormIsLittleEndianWords) {
  FingerPrint fp(0x0807060504030201ULL, 0x100f0e0d0c0b0a09ULL);
  EXPECT_EQ("0102030405060708090a0b0c0d0e0f10", Hex(fp.String().data(), 16));
  EXPECT_EQ(16u, fp.String().size());
  EXPECT_EQ(fp, FingerPrint::FromBytes(fp.String().data()));
  EXPECT_NE(fp, FingerPrint(fp.x[0], 0));
}

TEST(BsFingerPrintTest, ValidMeansNeverComputed) {
  EXPECT_TRUE(FingerPrint().Valid());
  uint8_t out[16];
  CalcMurMur3("abc", 3, out);
  EXPECT_FALSE(FingerPrint::FromBytes(out).Valid());
  EXPECT_EQ("6778ad3f3f3f96b4522dca264174a23b",
            Hex(FingerPrint::FromBytes(out).String().data(), 16));
}

}  // namespace
}  // namespace bs
