#include "platform/bl_string.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using bl::BlString;

TEST(BlStringTest, ConstructionAndBasics) {
  BlString null_built(static_cast<const char*>(nullptr));
  EXPECT_TRUE(null_built.IsEmpty());
  EXPECT_EQ(1u, null_built.GetSize());
  EXPECT_STREQ("", null_built.GetString());

  BlString s("hello");
  EXPECT_EQ(5u, s.GetLength());
  EXPECT_EQ(6u, s.GetSize());
  EXPECT_TRUE(s.BeginsWith('h'));
  EXPECT_TRUE(s.EndsWith('o'));
  EXPECT_FALSE(null_built.BeginsWith('\0'));
  EXPECT_FALSE(null_built.EndsWith('\0'));
  EXPECT_TRUE(s.StartWith("he"));
  EXPECT_FALSE(s.StartWith(""));
  EXPECT_FALSE(s.StartWith(nullptr));
  EXPECT_FALSE(s.StartWith("hello!"));
  EXPECT_FALSE(null_built.StartWith("a"));

  BlString copy(s);
  copy.AppendChar('!');
  EXPECT_STREQ("hello", s.GetString());
  EXPECT_STREQ("hello!", copy.GetString());
  EXPECT_EQ('h', s[0]);
  EXPECT_EQ('\0', s[5]);
  EXPECT_EQ('\0', s[-1]);
  EXPECT_EQ('\0', s[1000]);
}

TEST(BlStringTest, GetSubstringCutsBothEnds) {
  BlString s("hello"), out("x");
  s.GetSubstring(&out, 2, 100);
  EXPECT_STREQ("llo", out.GetString());
  s.GetSubstring(&out, 3, 1);
  EXPECT_STREQ("", out.GetString());
  s.GetSubstring(&out, 1, 1);
  EXPECT_STREQ("e", out.GetString());
  s.GetSubstring(&out, 10, 20);
  EXPECT_STREQ("", out.GetString());
  s.GetSubstring(&out, 0, static_cast<size_t>(-1));
  EXPECT_STREQ("hello", out.GetString());
  s.GetSubstring(&s, 1, 3);  // its own out
  EXPECT_STREQ("ell", s.GetString());
}

TEST(BlStringTest, AppendQuoteCompare) {
  BlString s("ab");
  s.AppendString(nullptr);
  s += "cd";
  s.AppendString(s.GetString());  // aliasing its own buffer
  EXPECT_STREQ("abcdabcd", s.GetString());
  s.SetString("x y");
  s.QuoteSelf();
  EXPECT_STREQ("\"x y\"", s.GetString());

  BlString a("abc"), b("abd");
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_TRUE(a == BlString("abc"));
  EXPECT_TRUE(a.IsEqualTo("abc"));
  std::string same_text = "abc";
  EXPECT_TRUE(same_text.c_str() == a);
  EXPECT_TRUE(a == same_text.c_str());
  EXPECT_FALSE(a.IsEqualTo(static_cast<const char*>(nullptr)));
  EXPECT_FALSE(a.IsEqualTo(static_cast<const BlString*>(nullptr)));
  a = b;
  EXPECT_STREQ("abd", a.GetString());
}

TEST(BlStringTest, Searches) {
  BlString s("a:b:c");
  EXPECT_EQ(1u, s.FindChar(':'));
  EXPECT_EQ(3u, s.FindLast(':'));
  EXPECT_EQ(BlString::npos, s.FindChar('z'));
  EXPECT_EQ(static_cast<size_t>(-1), s.FindLast('z'));
  EXPECT_EQ(2u, s.FindOneOf("xbc"));
  EXPECT_EQ(BlString::npos, s.FindOneOf("xyz"));
  const char* hit = s.Find("b:");
  ASSERT_NE(nullptr, hit);
  EXPECT_EQ(s.GetString() + 2, hit);
  EXPECT_EQ(nullptr, s.Find("zz"));
}

TEST(BlStringTest, RemoveTruncateRemoveChars) {
  BlString s("abcdef");
  EXPECT_TRUE(s.Remove(1, 2));
  EXPECT_STREQ("adef", s.GetString());
  // Past the end: a defined result instead of an out-of-range access.
  EXPECT_TRUE(s.Remove(2, 100));
  EXPECT_STREQ("ad", s.GetString());
  EXPECT_TRUE(s.Remove(1, static_cast<size_t>(-1)));
  EXPECT_STREQ("a", s.GetString());
  EXPECT_FALSE(s.Remove(5, 1));
  EXPECT_STREQ("a", s.GetString());
  EXPECT_TRUE(s.Remove(1, 0));

  s.SetString("abcdef");
  s.Truncate(2);
  EXPECT_STREQ("abcd", s.GetString());
  s.Truncate(100);
  EXPECT_STREQ("", s.GetString());

  s.SetString("a-b_c-d");
  s.RemoveChars("-_x", 2);  // only '-' and '_'
  EXPECT_STREQ("abcd", s.GetString());
  s.SetString("abc");
  s.RemoveChars("b", 100);  // count beyond the set is cut to it
  EXPECT_STREQ("ac", s.GetString());
}

TEST(BlStringTest, CaseAndReplaceChar) {
  BlString s("MiXeD\xC3\xA9");
  s.ToLowerCase();
  EXPECT_STREQ("mixed\xC3\xA9", s.GetString());
  s.ToUpperCase();
  EXPECT_STREQ("MIXED\xC3\xA9", s.GetString());
  s.ReplaceChar('X', '_');
  EXPECT_STREQ("MI_ED\xC3\xA9", s.GetString());
}

TEST(BlStringTest, ReplaceSubStr) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    bool ok;
    const char* want;
  } cases[] = {
      {"abb", "ab", "a", true, "a"},          // cascades from the start
      {"x.y.z", ".", "::", true, "x::y::z"},
      {"aaa", "a", "", true, ""},
      {"abc", "zz", "y", true, "abc"},
      {"abc", "", "y", false, "abc"},         // empty old: no endless loop
      {"abc", nullptr, "y", false, "abc"},
      {"aba", "a", "aa", true, "aabaa"},      // new holds old: one pass
      {"abab", "ab", "xaby", true, "xabyxaby"},
  };
  for (const auto& c : cases) {
    BlString s(c.text);
    EXPECT_EQ(c.ok, s.ReplaceSubStr(c.from, c.to)) << c.text;
    EXPECT_STREQ(c.want, s.GetString()) << c.text;
  }
}

TEST(BlStringTest, SplitRules) {
  BlString parts[4];
  size_t count = 4;

  EXPECT_TRUE(BlString("").Split(",", parts, &count));
  EXPECT_EQ(0u, count);

  count = 0;
  EXPECT_FALSE(BlString("abc").Split(",", parts, &count));
  count = 4;
  EXPECT_TRUE(BlString("abc").Split(",", parts, &count));
  EXPECT_EQ(1u, count);
  EXPECT_STREQ("abc", parts[0].GetString());

  count = 4;
  EXPECT_TRUE(BlString("a,,b").Split(",", parts, &count));
  ASSERT_EQ(3u, count);
  EXPECT_STREQ("a", parts[0].GetString());
  EXPECT_STREQ("", parts[1].GetString());
  EXPECT_STREQ("b", parts[2].GetString());

  count = 4;
  EXPECT_TRUE(BlString("a,").Split(",", parts, &count));
  ASSERT_EQ(2u, count);
  EXPECT_STREQ("", parts[1].GetString());

  count = 4;
  EXPECT_TRUE(BlString("a b;c").Split(" ;", parts, &count));
  ASSERT_EQ(3u, count);
  EXPECT_STREQ("c", parts[2].GetString());

  count = 2;
  EXPECT_FALSE(BlString("a,b,c").Split(",", parts, &count));
  EXPECT_STREQ("a", parts[0].GetString());  // stored chunks stay
  EXPECT_STREQ("b", parts[1].GetString());

  // Only counting.
  count = 0;
  EXPECT_TRUE(BlString("a,b,c,d,e").Split(",", nullptr, &count));
  EXPECT_EQ(5u, count);

  // A null count is refused, never dereferenced.
  EXPECT_FALSE(BlString("a,b").Split(",", parts, nullptr));
  EXPECT_FALSE(BlString("ab").Split(",", nullptr, nullptr));
  EXPECT_TRUE(BlString("").Split(",", nullptr, nullptr));
}

void FormatTwice(BlString* s, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  s->FormatV(fmt, args);
  std::string first = s->GetString();
  s->FormatV(fmt, args);  // the list must still be intact
  va_end(args);
  EXPECT_EQ(first, std::string(s->GetString()));
}

TEST(BlStringTest, FormatAnyLength) {
  BlString s("old");
  s.Format("%d-%s", 42, "x");
  EXPECT_STREQ("42-x", s.GetString());
  std::string big(5000, 'q');
  s.Format("<%s>%d", big.c_str(), 7);
  EXPECT_EQ("<" + big + ">7", std::string(s.GetString()));
  EXPECT_EQ(big.size() + 3, s.GetLength());
  s.Format("%s", "");
  EXPECT_TRUE(s.IsEmpty());

  FormatTwice(&s, "%s/%d/%s", big.c_str(), 12345, "tail");
  EXPECT_EQ(big + "/12345/tail", std::string(s.GetString()));
}

}  // namespace
