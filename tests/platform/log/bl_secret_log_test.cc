// What the secret handling writes to the log: OpenSSL's error texts and the
// failure messages, never a passphrase, key or plaintext, even with the log
// filter words switched off.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <filesystem>
#include <string>

#include "platform/crypto/bl_aes.h"
#include "platform/crypto/bl_mkpasswd.h"
#include "platform/crypto/bl_passphrase.h"
#include "platform/crypto/crypto_test_util.h"
#include "platform/log/bl_log.h"
#include "platform/log/bl_log_manager.h"
#include "support/test_temp_dir.h"

namespace {

class SecretLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    manager().UnInit(nullptr);
    manager().SetLogDir(dir_.path() + "/");
    bl::LogInfoSet modules = {bl::LogInfo(0, "System")};
    manager().Init(&modules);
    manager().SetOutputLevel(bl::BL_LOG_SEC);  // filter words off
  }
  void TearDown() override {
    manager().UnInit(nullptr);
    manager().SetOutputLevel(0);
    bl::ResetPassphrase();
  }
  static bl::BlLogManager& manager() { return bl::BlLogManager::Instance(); }

  std::string AllLogs() {
    std::string all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
      if (e.is_regular_file()) all += crypto_test::ReadFile(e.path().string());
    }
    return all;
  }

  TestTempDir dir_{"bl_secret_log_"};
};

TEST_F(SecretLogTest, PrintOpensslErrorLogsEachPendingErrorOnce) {
  ERR_clear_error();
  ERR_raise_data(ERR_LIB_EVP, EVP_R_BAD_DECRYPT, "first %s", "detail");
  ERR_raise(ERR_LIB_EVP, EVP_R_WRONG_FINAL_BLOCK_LENGTH);
  PrintOpensslError();
  EXPECT_EQ(0u, ERR_peek_error());
  std::string logs = AllLogs();
  size_t bad = logs.find("bad decrypt");
  size_t wrong = logs.find("wrong final block length");
  ASSERT_NE(std::string::npos, bad) << logs;
  ASSERT_NE(std::string::npos, wrong) << logs;
  EXPECT_LT(bad, wrong) << "oldest first";
  PrintOpensslError();  // nothing pending: nothing more
  EXPECT_EQ(logs, AllLogs());
}

TEST_F(SecretLogTest, FailuresNeverLogTheSecrets) {
  const char kPass[] = "Pp-unlogged-77";
  const char kPlain[] = "Plain-unlogged-88";
  const char kBadPass[] = "Bad\tunlogged-99";
  ASSERT_TRUE(bl::SetPassphrase(kPass));
  EXPECT_FALSE(bl::SetPassphrase(kBadPass));
  TestTempDir files("bl_secret_files_");
  crypto_test::WriteFile(files.path() + "/pp", std::string(kBadPass) + "\n");
  EXPECT_FALSE(bl::LoadPassphraseFile(files.path() + "/pp"));

  bl::BlAES aes;
  // A fixed envelope of kPlain under kPass: a fresh one would pass CBC's
  // padding check under the wrong key about once in 256 and decrypt to
  // noise with nothing logged. This one is known to fail it.
  const std::string env = "U2FsdGVkX1/ZaP965GI2clOeB2W5uAijtZBe4yuDktDGVOWCQq+T+d2nThdB3FIG";
  ASSERT_EQ(kPlain, aes.Decrypt(env));
  bl::BlAES other;
  other.SetKey("Other-unlogged-66");
  EXPECT_TRUE(other.Decrypt(env).empty());
  EXPECT_TRUE(aes.Decrypt("%%%").empty());
  const unsigned char msg[] = "m";
  EXPECT_FALSE(aes.Encrypt(msg, 1, "cbc"));
  std::string hash;
  EXPECT_FALSE(bl::mkpasswd(kPlain, "short", hash, 5000));

  std::string logs = AllLogs();
  EXPECT_NE(std::string::npos,
            logs.find("EVP_get_cipherbyname failed with modename aes-112-cbc"));
  EXPECT_NE(std::string::npos, logs.find("invalid salt size: 5"));
  EXPECT_NE(std::string::npos, logs.find("bad decrypt"));
  for (const char* s : {"unlogged", kPass, kPlain, "Bad\t"}) {
    EXPECT_EQ(std::string::npos, logs.find(s)) << s;
  }
}

}  // namespace
