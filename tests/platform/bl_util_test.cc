#include "platform/bl_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "platform/bl_regex.h"

namespace {

using bl::BlUtil::BlHexToString;
using bl::BlUtil::BlNumToString;
using bl::BlUtil::BlPathEscape;
using bl::BlUtil::BlStringToNum;
using bl::BlUtil::BlToUUID2;
using bl::BlUtil::BlUrlEncode;

TEST(BlUtilTest, NumToString) {
  EXPECT_EQ("0", BlNumToString<int>(0));
  EXPECT_EQ("-17", BlNumToString<int>(-17));
  EXPECT_EQ("-12345678901", BlNumToString<long>(-12345678901L));
  EXPECT_EQ("9015", BlNumToString<int>(9015));
}

TEST(BlUtilTest, StringToIntTable) {
  struct Case {
    const char* text;
    int want;
  } cases[] = {
      {" 42abc", 42}, {"abc", 0},         {"", 0},
      {"-7", -7},     {"+5", 5},          {"0x1F", 0},
      {"  \t12 13", 12}, {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
      {"-", 0},       {"12.9", 12},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, BlStringToNum<int>(c.text)) << "'" << c.text << "'";
  }
}

TEST(BlUtilTest, StringToOtherTypes) {
  EXPECT_EQ(4294967295u, BlStringToNum<unsigned int>("-1"));
  EXPECT_EQ(0u, BlStringToNum<unsigned int>("x"));
  EXPECT_EQ(UINT_MAX, BlStringToNum<unsigned int>("99999999999"));
  EXPECT_EQ(-5000000000L, BlStringToNum<long>("-5000000000"));
  EXPECT_EQ(LONG_MAX, BlStringToNum<long>("999999999999999999999"));
  EXPECT_EQ(18446744073709551615ULL,
            BlStringToNum<unsigned long long>("18446744073709551615"));
  EXPECT_EQ(ULLONG_MAX,
            BlStringToNum<unsigned long long>("99999999999999999999999"));
  EXPECT_EQ(123456789012LL, BlStringToNum<int64_t>("123456789012\t/data"));

  EXPECT_TRUE(BlStringToNum<bool>("1"));
  EXPECT_TRUE(BlStringToNum<bool>("2"));
  EXPECT_FALSE(BlStringToNum<bool>("0"));
  EXPECT_FALSE(BlStringToNum<bool>("true"));
  EXPECT_FALSE(BlStringToNum<bool>(""));
}

TEST(BlUtilTest, UrlEncode) {
  std::string text = "a b/\xC3\xA9";
  EXPECT_EQ("a+b%2F%C3%A9", BlUrlEncode(text));
  EXPECT_EQ("a b/\xC3\xA9", text);  // argument unchanged
  std::string dashes = "A-Z_1";
  EXPECT_EQ("A%2DZ%5F1", BlUrlEncode(dashes));
  // Only the space becomes "+": other white space must survive decoding.
  std::string ws = "x\ty\nz\r \v\f";
  EXPECT_EQ("x%09y%0Az%0D+%0B%0C", BlUrlEncode(ws));
  std::string bytes("\x00\xFF", 2);
  EXPECT_EQ("%00%FF", BlUrlEncode(bytes));
}

TEST(BlUtilTest, PathEscapeHexUuid) {
  EXPECT_EQ("C\\:/My\\ Files", BlPathEscape("C:/My Files"));
  EXPECT_EQ("ab", BlPathEscape(std::string("ab\0 :", 5)));

  const unsigned char bytes[] = {0xAB, 0x01};
  EXPECT_EQ("AB01", BlHexToString(bytes, 2, true));
  EXPECT_EQ("ab01", BlHexToString(bytes, 2, false));
  EXPECT_EQ("", BlHexToString(bytes, 0, true));
  EXPECT_EQ("", BlHexToString(bytes, -3, true));

  EXPECT_EQ("123e4567e89b12d3a456426614174000",
            BlToUUID2("123e4567-e89b-12d3-a456-426614174000"));
}

TEST(BlRegexTest, MatchConent) {
  EXPECT_TRUE(bl::BlRegex::MatchConent("abc123", "[0-9]+$"));
  EXPECT_FALSE(bl::BlRegex::MatchConent("abc", "^[0-9]+$"));
  EXPECT_FALSE(bl::BlRegex::MatchConent("anything", "(["));
  // Newline-sensitive: ^ and $ match at line boundaries.
  EXPECT_TRUE(bl::BlRegex::MatchConent("junk\n42", "^42$"));
  EXPECT_FALSE(bl::BlRegex::MatchConent("a\nb", "a.b"));
}

}  // namespace
