#include "foundation/bs_string_helper.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace bs {
namespace string_helper {
namespace {

std::string Bytes(std::initializer_list<unsigned char> b) {
  return std::string(b.begin(), b.end());
}

TEST(BsStringHelperTest, BinaryToHex) {
  std::string in = Bytes({0x00, 0xAB, 0xFF});
  EXPECT_EQ(binary_to_hex_string(in.data(), in.size()), "00abff");
  EXPECT_EQ(binary_to_hex_string(in.data(), 0), "");
}

TEST(BsStringHelperTest, HexToBinary) {
  struct Case {
    const char* hex;
    std::string want;
  } cases[] = {
      {"00ABff", Bytes({0x00, 0xAB, 0xFF})},
      {"abc", Bytes({0x0A, 0xBC})},
      {"f", Bytes({0x0F})},
      {"", ""},
      {"0g", ""},
      {"12 4", ""},
      {"g12", ""},
      {"1234x", ""},
      {"-1", ""},
  };
  for (const Case& c : cases) {
    std::string h(c.hex);
    EXPECT_EQ(hex_to_binary_string(h.data(), h.size()), c.want) << c.hex;
  }
  // A NUL inside the counted text is not a hex digit.
  std::string nul("a\0", 2);
  EXPECT_EQ(hex_to_binary_string(nul.data(), nul.size()), "");
}

TEST(BsStringHelperTest, HexRoundTripOfEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  std::string hex = binary_to_hex_string(all.data(), all.size());
  EXPECT_EQ(hex_to_binary_string(hex.data(), hex.size()), all);
  std::string upper = toupper(hex);
  EXPECT_EQ(hex_to_binary_string(upper.data(), upper.size()), all);
}

TEST(BsStringHelperTest, BinaryReverse) {
  std::string in = Bytes({0x01, 0x80, 0x0F, 0xA5});
  EXPECT_EQ(binary_reverse(in.data(), in.size()),
            Bytes({0x80, 0x01, 0xF0, 0xA5}));
}

TEST(BsStringHelperTest, CaseMappingIsAsciiOnly) {
  EXPECT_EQ(tolower("AbC-9\xC3\x84"), "abc-9\xC3\x84");
  EXPECT_EQ(toupper("aBc-9"), "ABC-9");
}

TEST(BsStringHelperTest, StartAndEndWith) {
  EXPECT_TRUE(startWith("abc", "ab"));
  EXPECT_TRUE(startWith("abc", ""));
  EXPECT_FALSE(startWith("abc", "bc"));
  EXPECT_FALSE(startWith("ab", "abc"));
  EXPECT_TRUE(endWith("abc", "bc"));
  EXPECT_FALSE(endWith("abc", "xabc"));
  EXPECT_FALSE(endWith("abc", "ab"));
}

TEST(BsStringHelperTest, SplitString) {
  struct Case {
    std::string full;
    std::string delim;
    std::vector<std::string> want;
  } cases[] = {
      {",one,,two,", ",", {"one", "two"}},
      {"plain", ",", {"plain"}},
      {"", ",", {}},
      {",,,", ",", {}},
      {"a::b:c", "::", {"a", "b:c"}},
      {"a b", "", {"a b"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got{"stale"};
    splitString(c.full, c.delim, got);
    EXPECT_EQ(got, c.want) << "'" << c.full << "' by '" << c.delim << "'";
  }
}

TEST(BsStringHelperTest, RemoveSpaceKeepsCarriageReturn) {
  EXPECT_EQ(removeSpace(" a\tb\nc d\r "), "abcd\r");
}

TEST(BsStringHelperTest, SuffixAndFileName) {
  EXPECT_EQ(SuffixName("a.tar.gz"), "gz");
  EXPECT_EQ(SuffixName("noext"), "");
  EXPECT_EQ(FileName("a.tar.gz"), "a.tar");
  EXPECT_EQ(FileName("noext"), "");
}

}  // namespace
}  // namespace string_helper
}  // namespace bs
