#include "platform/crypto/bl_passphrase.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/crypto_test_util.h"
#include "support/test_temp_dir.h"

namespace {

class PassphraseTest : public ::testing::Test {
 protected:
  void TearDown() override { bl::ResetPassphrase(); }
  TestTempDir dir_{"bl_passphrase_"};
};

TEST_F(PassphraseTest, DefaultUntilSet) {
  EXPECT_EQ(bl::secure_string("K!W@P#Z$Y%R^M&3917"), bl::GetPassphrase());
  EXPECT_TRUE(bl::SetPassphrase("another one"));
  EXPECT_EQ(bl::secure_string("another one"), bl::GetPassphrase());
  bl::ResetPassphrase();
  EXPECT_EQ(18u, bl::GetPassphrase().size());
}

TEST_F(PassphraseTest, RefusesEmptyAndUnprintable) {
  const char* bad[] = {"", "tab\there", "line\n", "\x7f", "caf\xc3\xa9"};
  for (const char* text : bad) {
    EXPECT_FALSE(bl::SetPassphrase(text)) << text;
    EXPECT_EQ(bl::secure_string("K!W@P#Z$Y%R^M&3917"), bl::GetPassphrase());
  }
}

TEST_F(PassphraseTest, LoadsAFileLessItsLineBreak) {
  std::string path = dir_.path() + "/pp";
  struct Case {
    std::string contents;
    bool ok;
    const char* want;
  } cases[] = {
      {"from file\n", true, "from file"},
      {"crlf\r\n", true, "crlf"},
      {"no break", true, "no break"},
      {"two\nlines\n", false, nullptr},
      {"\n", false, nullptr},
      {std::string(5000, 'a'), false, nullptr},
  };
  for (const Case& c : cases) {
    bl::ResetPassphrase();
    ASSERT_TRUE(crypto_test::WriteFile(path, c.contents));
    EXPECT_EQ(c.ok, bl::LoadPassphraseFile(path)) << c.contents.substr(0, 20);
    EXPECT_EQ(bl::secure_string(c.ok ? c.want : "K!W@P#Z$Y%R^M&3917"),
              bl::GetPassphrase());
  }
  EXPECT_FALSE(bl::LoadPassphraseFile(dir_.path() + "/missing"));
  EXPECT_FALSE(bl::LoadPassphraseFile(dir_.path()));
}

}  // namespace
