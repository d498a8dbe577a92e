#include "platform/crypto/bl_base64.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/crypto/crypto_test_util.h"
#include "support/test_temp_dir.h"

namespace {

using bl::BlBase64::Decode;
using bl::BlBase64::Decode2;
using bl::BlBase64::Encode;
using bl::BlBase64::Encode2;

const unsigned char* U(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(BlBase64Test, Alphabet) {
  EXPECT_EQ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
            bl::base64_chars);
}

TEST(BlBase64Test, EncodeTable) {
  struct Case {
    std::string in;
    const char* standard;
    const char* url_safe;
  } cases[] = {
      {"abc", "YWJj", "YWJj"},
      {"\xfb\xff", "+/8=", "-_8="},
      {"a", "YQ==", "YQ=="},
      {"ab", "YWI=", "YWI="},
      {"", "", ""},
      {std::string("\0\0\0\0", 4), "AAAAAA==", "AAAAAA=="},
      {"\xfb\xef\xbe", "++++", "----"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.standard, Encode(U(c.in), static_cast<int>(c.in.size()))) << c.in;
    EXPECT_EQ(c.url_safe, Encode2(U(c.in), static_cast<int>(c.in.size()))) << c.in;
  }
}

TEST(BlBase64Test, BadLengthsGiveEmpty) {
  const unsigned char data[4] = {1, 2, 3, 4};
  EXPECT_EQ("", Encode(data, -1));
  EXPECT_EQ("", Encode(data, INT32_MIN));
  EXPECT_EQ("", Encode2(data, -3));
  EXPECT_EQ("", Encode(nullptr, 4));
}

TEST(BlBase64Test, DecodeTable) {
  struct Case {
    std::string in;
    int want;
    std::string bytes;
  } cases[] = {
      {"YWJj", 3, "abc"},
      {"YQ==", 1, "a"},
      {"YW", 1, "a"},
      {"Y", 0, ""},
      {"YWJj\nZGVm", 3, "abc"},
      {"YWJjZGVm", 6, "abcdef"},
      {"YWI=ZGVm", 2, "ab"},
      {"YW*jZGVm", 1, "a"},
      {"", 0, ""},
      {"+/8=", 2, "\xfb\xff"},
      {"-_8=", 0, ""},
  };
  for (const Case& c : cases) {
    char buf[16] = {0};
    EXPECT_EQ(c.want, Decode(c.in, buf, sizeof(buf))) << c.in;
    EXPECT_EQ(c.bytes, std::string(buf, c.want > 0 ? c.want : 0)) << c.in;
    EXPECT_EQ(c.want, Decode(c.in, nullptr, 0)) << c.in;
  }
}

TEST(BlBase64Test, DecodeCountsAndOverflows) {
  EXPECT_EQ(4, Decode("YWJjZA==", nullptr, 100));
  char buf[8];
  EXPECT_EQ(4, Decode("YWJjZA==", buf, 0));
  EXPECT_EQ(4, Decode("YWJjZA==", buf, -5));
  char small[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(-1, Decode("YWJjZA==", small, 3));
  EXPECT_EQ("abcx", std::string(small, 4));
  EXPECT_EQ(4, Decode("YWJjZA==", small, 4));
}

TEST(BlBase64Test, Decode2) {
  char buf[4];
  ASSERT_EQ(2, Decode2("-_8=", buf, sizeof(buf)));
  EXPECT_EQ("\xfb\xff", std::string(buf, 2));
  EXPECT_EQ(2, Decode2("+/8=", nullptr, 0));
  EXPECT_EQ(-1, Decode2("-_8=", buf, 1));
}

// Every length from 0 to 130 over bytes of every value, against Python's
// base64 module.
TEST(BlBase64Test, MatchesPythonOverManyLengths) {
  TestTempDir dir("bl_base64_");
  std::string data;
  for (int i = 0; i < 130; ++i) data.push_back(static_cast<char>((i * 151 + 7) & 0xFF));
  std::string path = dir.path() + "/data";
  ASSERT_TRUE(crypto_test::WriteFile(path, data));
  std::string out = crypto_test::Output(
      "python3 -c 'import base64,sys\n"
      "d=open(sys.argv[1],\"rb\").read()\n"
      "for n in range(len(d)+1):\n"
      "  print(base64.b64encode(d[:n]).decode(), base64.urlsafe_b64encode(d[:n]).decode())' " +
          crypto_test::Quote(path),
      dir.path());
  std::istringstream lines(out);
  for (int n = 0; n <= 130; ++n) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << n;
    std::string standard = line.substr(0, line.find(' '));
    std::string url_safe = line.substr(line.find(' ') + 1);
    EXPECT_EQ(standard, Encode(U(data), n)) << n;
    EXPECT_EQ(url_safe, Encode2(U(data), n)) << n;
    std::vector<char> buf(n + 1);
    ASSERT_EQ(n, Decode(standard, buf.data(), n + 1)) << n;
    EXPECT_EQ(data.substr(0, n), std::string(buf.data(), n)) << n;
    ASSERT_EQ(n, Decode2(url_safe, buf.data(), n + 1)) << n;
    EXPECT_EQ(data.substr(0, n), std::string(buf.data(), n)) << n;
  }
}

}  // namespace
