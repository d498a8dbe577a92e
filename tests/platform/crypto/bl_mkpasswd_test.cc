#include "platform/crypto/bl_mkpasswd.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// The C library's own "$6$" hash of passwd with the salt and rounds.
std::string LibCrypt(const std::string& passwd, const std::string& salt, size_t rounds) {
  std::string setting = "$6$";
  if (rounds != 5000) setting += "rounds=" + std::to_string(rounds) + "$";
  setting += salt;
  struct crypt_data data = {};
  const char* out = crypt_r(passwd.c_str(), setting.c_str(), &data);
  return out != nullptr ? out : "crypt failed";
}

TEST(MkpasswdTest, MatchesLibcrypt) {
  struct Case {
    const char* passwd;
    const char* salt;
    size_t rounds;
  } cases[] = {
      {"secret", "abcdefghijklmnop", 5000},
      {"p", "0123456789ABCDEF", 1000},
      {"a longer password of some sixty-six characters, past one digest!", "./salt./salt./sa", 5000},
      {"Ü tf-8 bytes", "ZZZZZZZZZZZZZZZZ", 12345},
      {"exactly sixty four characters long.............................", "qwertyuiopasdfgh", 1001},
      {"x", "mnbvcxzlkjhgfdsa", 77777},
  };
  for (const Case& c : cases) {
    std::string got;
    ASSERT_TRUE(bl::mkpasswd(c.passwd, c.salt, got, c.rounds)) << c.passwd;
    EXPECT_EQ(LibCrypt(c.passwd, c.salt, c.rounds), got) << c.passwd;
    EXPECT_EQ(c.rounds == 5000, got.find("rounds=") == std::string::npos);
  }
}

TEST(MkpasswdTest, RefusesBadInput) {
  struct Case {
    const char* passwd;
    std::string salt;
    size_t rounds;
  } cases[] = {
      {"pw", "abcdefghijklmnop", 999},
      {"pw", "abcdefghijklmnop", 1000000000},
      {"pw", "abcdefghijklmno", 5000},
      {"pw", "abcdefghijklmnopq", 5000},
      {"", "abcdefghijklmnop", 5000},
      {"pw", "abcdefgh$jklmnop", 5000},
      {"pw", "abcdefgh:jklmnop", 5000},
      {"pw", "abcdefgh\njklmnop", 5000},
  };
  for (const Case& c : cases) {
    std::string result = "untouched";
    EXPECT_FALSE(bl::mkpasswd(c.passwd, c.salt, result, c.rounds)) << c.salt << " " << c.rounds;
    EXPECT_EQ("untouched", result);
  }
  std::string result;
  EXPECT_TRUE(bl::mkpasswd("pw", "abcdefghijklmnop", result, 999999999 / 999999));
}

}  // namespace
