#include "platform/crypto/bl_s3_decode.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/crypto_test_util.h"
#include "support/test_temp_dir.h"

namespace {

using crypto_test::Quote;

class S3DecodeTest : public ::testing::Test {
 protected:
  // base64 of iv_text (16 characters) and the AES-256-CBC ciphertext of
  // the secret under SHA-256 of address, made with sha256sum, openssl and
  // base64.
  std::string Vector(const std::string& address, const std::string& iv_text,
                     const std::string& secret) {
    std::string iv_hex = crypto_test::Output("printf %s " + Quote(iv_text) + " | od -An -tx1 | tr -d ' \\n'", dir_.path());
    std::string cmd =
        "key=$(printf %s " + Quote(address) + " | sha256sum | cut -d' ' -f1) && "
        "{ printf %s " + Quote(iv_text) + "; printf %s " + Quote(secret) +
        " | openssl enc -aes-256-cbc -K \"$key\" -iv " + iv_hex + "; } | base64 -w0";
    return crypto_test::Output(cmd, dir_.path());
  }
  TestTempDir dir_{"bl_s3_"};
};

TEST_F(S3DecodeTest, DecodesUnderTheAddressKey) {
  const std::string secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  std::string with_port = Vector("127.0.0.1:9000/backups", std::string(16, '0'), secret);
  ASSERT_FALSE(with_port.empty());
  EXPECT_EQ(bl::secure_string(secret.c_str()),
            bl::BlUtil::S3Decode(with_port, "127.0.0.1", 9000, "backups"));

  // Port 0 leaves the port out of the address; any IV travels in front.
  std::string no_port = Vector("10.0.0.5/b", "ivIVivIVivIVivIV", secret);
  EXPECT_EQ(bl::secure_string(secret.c_str()),
            bl::BlUtil::S3Decode(no_port, "10.0.0.5", 0, "b"));

  EXPECT_TRUE(bl::BlUtil::S3Decode(with_port, "127.0.0.1", 9001, "backups").empty());
  EXPECT_TRUE(bl::BlUtil::S3Decode(with_port, "127.0.0.2", 9000, "backups").empty());
  EXPECT_TRUE(bl::BlUtil::S3Decode(no_port, "10.0.0.5", 80, "b").empty());
  EXPECT_TRUE(bl::BlUtil::S3Decode("", "10.0.0.5", 0, "b").empty());
  EXPECT_TRUE(bl::BlUtil::S3Decode("AAAA", "10.0.0.5", 0, "b").empty());
}

}  // namespace
