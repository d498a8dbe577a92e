#include "foundation/bs_bitmap.h"

#include <string>

#include <gtest/gtest.h>

namespace bs {
namespace {

std::string Bytes(std::initializer_list<unsigned char> b) {
  return std::string(b.begin(), b.end());
}

TEST(BitMapTest, LeastSignificantBitFirst) {
  BitMap m(Bytes({0x01, 0x80}));
  EXPECT_EQ(m.Size(), 16u);
  for (size_t i = 0; i < m.Size(); ++i) {
    EXPECT_EQ(m.Test(i), i == 0 || i == 15) << i;
  }
  EXPECT_EQ(m.ValidCount(), 2u);
  EXPECT_EQ(m.seekLast(), 15u);
  EXPECT_EQ(m.HexString(), "0180");
  EXPECT_EQ(m.String(), Bytes({0x01, 0x80}));
}

TEST(BitMapTest, HexStringTrimsTrailingZeroBytes) {
  struct Case {
    std::string bytes;
    std::string hex;
    size_t last;
    size_t count;
  } cases[] = {
      {Bytes({0x05, 0x00, 0x00}), "05", 2, 2},
      {Bytes({0x00, 0x00, 0x00, 0x00, 0x00}), "0", 0, 0},
      {Bytes({0x01}), "01", 0, 1},
      {Bytes({0x00, 0x02, 0x00}), "0002", 9, 1},
      {Bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0x80}), "ffffffffff80", 47, 41},
  };
  for (const Case& c : cases) {
    BitMap m(c.bytes);
    EXPECT_EQ(m.HexString(), c.hex);
    EXPECT_EQ(m.seekLast(), c.last) << c.hex;
    EXPECT_EQ(m.ValidCount(), c.count) << c.hex;
  }
}

TEST(BitMapTest, PositionsPastTheEnd) {
  BitMap m(static_cast<size_t>(2));
  m.Set(16);
  m.Set(1000000);
  m.Set(static_cast<size_t>(-1));
  EXPECT_EQ(m.String(), Bytes({0x00, 0x00}));
  EXPECT_FALSE(m.Test(16));
  EXPECT_FALSE(m.Test(static_cast<size_t>(-1)));
  m.Set(9);
  EXPECT_TRUE(m.Test(9));
  EXPECT_EQ(m.String(), Bytes({0x00, 0x02}));
}

TEST(BitMapTest, PointerConstructorCopies) {
  unsigned char raw[3] = {0x10, 0x00, 0x01};
  BitMap m(raw, sizeof(raw));
  raw[0] = 0;
  EXPECT_TRUE(m.Test(4));
  EXPECT_EQ(m.seekLast(), 16u);
}

TEST(BitMapDeathTest, EmptyInputAborts) {
  EXPECT_DEATH(BitMap{std::string()}, "");
  EXPECT_DEATH(BitMap(static_cast<size_t>(0)), "");
}

}  // namespace
}  // namespace bs
