#include "platform/crypto/bl_aes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bl_util.h"
#include "platform/crypto/bl_base64.h"
#include "platform/crypto/bl_passphrase.h"
#include "platform/crypto/crypto_test_util.h"
#include "support/test_temp_dir.h"

namespace {

using bl::BlAES;
using bl::secure_string;
using crypto_test::Quote;
using crypto_test::ReadFile;
using crypto_test::RunOk;
using crypto_test::WriteFile;

const char kDefaultPassphrase[] = "K!W@P#Z$Y%R^M&3917";

// Printable plaintext of n bytes that differs from length to length.
std::string Plaintext(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('!' + (i * 7 + n) % 90));
  return s;
}

std::vector<unsigned char> Unbase64(const std::string& text) {
  std::string joined;
  for (char c : text) {
    if (c != '\n') joined.push_back(c);
  }
  std::vector<unsigned char> out(joined.size());
  int n = bl::BlBase64::Decode(joined, reinterpret_cast<char*>(out.data()),
                               static_cast<int>(out.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

class AesTest : public ::testing::Test {
 protected:
  void TearDown() override { bl::ResetPassphrase(); }

  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }

  // The openssl command over files in the scratch directory; the
  // passphrase goes through a file so no shell quoting touches it.
  std::string OpensslEncrypt(const std::string& pass, const std::string& plain,
                             bool one_line) {
    WriteFile(Path("pw"), pass + "\n");
    WriteFile(Path("plain"), plain);
    std::string cmd = "openssl enc -aes-256-cbc -md md5 -salt -a" +
                      std::string(one_line ? " -A" : "") + " -pass file:" +
                      Quote(Path("pw")) + " -in " + Quote(Path("plain")) +
                      " -out " + Quote(Path("env")) + " 2>/dev/null";
    if (!RunOk(cmd)) return "openssl failed";
    std::string env = ReadFile(Path("env"));
    if (!env.empty() && env.back() == '\n') env.pop_back();
    return env;
  }

  bool OpensslDecrypt(const std::string& pass, const std::string& envelope,
                      std::string* plain) {
    WriteFile(Path("pw"), pass + "\n");
    WriteFile(Path("env"), envelope + "\n");
    std::string cmd = "openssl enc -d -aes-256-cbc -md md5 -a -pass file:" +
                      Quote(Path("pw")) + " -in " + Quote(Path("env")) +
                      " -out " + Quote(Path("plain")) + " 2>/dev/null";
    if (!RunOk(cmd)) return false;
    *plain = ReadFile(Path("plain"));
    return true;
  }

  TestTempDir dir_{"bl_aes_"};
};

TEST_F(AesTest, RoundTripWithAFreshSaltEachTime) {
  BlAES aes;
  secure_string plain("database password 1");
  std::string a = aes.Encrypt(plain);
  std::string b = aes.Encrypt(plain);
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(plain, aes.Decrypt(a));
  EXPECT_EQ(plain, BlAES().Decrypt(b));
}

TEST_F(AesTest, EnvelopeLengthsAndLines) {
  struct Case {
    size_t plain_len;
    size_t bytes;
    size_t chars;
    size_t lines;
  } cases[] = {
      {1, 32, 44, 1},  {15, 32, 44, 1},  {16, 48, 64, 1},
      {31, 48, 64, 1}, {32, 64, 89, 2},  {100, 128, 174, 3},
  };
  BlAES aes;
  for (const Case& c : cases) {
    std::string env = aes.Encrypt(secure_string(Plaintext(c.plain_len).c_str()));
    EXPECT_EQ(c.chars, env.size()) << c.plain_len;
    size_t lines = 1;
    for (size_t i = 0; i < env.size(); ++i) {
      if (env[i] != '\n') continue;
      ++lines;
      EXPECT_EQ(0u, (i + 1) % 65) << "line of 64 characters, then a line feed";
    }
    EXPECT_EQ(c.lines, lines) << c.plain_len;
    EXPECT_NE('\n', env.back());
    std::vector<unsigned char> bytes = Unbase64(env);
    ASSERT_EQ(c.bytes, bytes.size()) << c.plain_len;
    EXPECT_EQ("Salted__", std::string(bytes.begin(), bytes.begin() + 8));
  }
}

TEST_F(AesTest, MatchesTheOpensslCommandBothWays) {
  const std::string passes[] = {kDefaultPassphrase, "an0ther pass phrase"};
  const size_t lengths[] = {1, 15, 16, 31, 32, 47, 100, 1000};
  for (const std::string& pass : passes) {
    ASSERT_TRUE(bl::SetPassphrase(secure_string(pass.c_str())));
    BlAES aes;
    for (size_t n : lengths) {
      std::string plain = Plaintext(n);
      std::string ours = aes.Encrypt(secure_string(plain.c_str()));
      std::string theirs_plain;
      ASSERT_TRUE(OpensslDecrypt(pass, ours, &theirs_plain)) << pass << " " << n;
      EXPECT_EQ(plain, theirs_plain) << pass << " " << n;

      std::string theirs = OpensslEncrypt(pass, plain, false);
      EXPECT_EQ(secure_string(plain.c_str()), aes.Decrypt(theirs)) << pass << " " << n;
      // The one-line form, as a configuration value holds it.
      std::string one_line = OpensslEncrypt(pass, plain, true);
      EXPECT_EQ(std::string::npos, one_line.find('\n'));
      EXPECT_EQ(secure_string(plain.c_str()), aes.Decrypt(one_line)) << pass << " " << n;
    }
  }
}

TEST_F(AesTest, OwnEnvelopeAlsoReadsBackOnOneLine) {
  BlAES aes;
  secure_string plain(Plaintext(500).c_str());
  std::string env = aes.Encrypt(plain);
  std::string joined;
  for (char c : env) {
    if (c != '\n') joined.push_back(c);
  }
  EXPECT_EQ(plain, aes.Decrypt(joined));
  EXPECT_EQ(plain, aes.Decrypt(env + "\n"));
}

// Envelopes made once under the default passphrase (or the key named),
// each known to fail CBC's padding check under the wrong key it meets
// below. A fresh envelope would pass that check about once in 256 and
// decrypt to noise: a test of a wrong key must not rest on that chance.
const char kShortUnderDefault[] = "U2FsdGVkX18hZkYaZD+X9lXKEsZst1K+spycHq0wlwE=";
const char kLongUnderDefault[] =
    "U2FsdGVkX1/FAKYmV9/ZrE/2A3HQvTcTC323BOyljssJS+XGOvjrsTeXa5Y1ZypB\n"
    "ZcoJuoT755v2dGVo+mp4oFUGoj5fXsQTViH48cqrN7hvzONpjHD2sM3QsAqvZmFH\n"
    "08Sl8Jw6/+gy/9Cqua8lQ8iPwj20k1b9dD1ZSPlwJ4mZgToeaYYQw3j2TRp3PWuF\n"
    "jc3IJLZx49kawob0uOp5jXzdBQoj+kPS5gpoekzdM5HT83epQX9MPHM7qzygPy4i\n"
    "N0NsUYHnr4mNHKktdFJfTM83oVi5BTPXuOVtWv/Rvv0=";
const char kVUnderK1[] = "U2FsdGVkX1/+PH+G+/kHnmfSx83fDmtuBfJZK9k7DQA=";
const char kValueUnderSetting[] = "U2FsdGVkX19a4Z/k+PtoSZvxggSSXNt6mZmKknSegPs=";

TEST_F(AesTest, BadEnvelopesGiveEmpty) {
  BlAES aes;
  const std::string good = kShortUnderDefault;
  const std::string long_good = kLongUnderDefault;
  ASSERT_EQ(secure_string("short secret"), aes.Decrypt(good));
  ASSERT_EQ(secure_string(Plaintext(200).c_str()), aes.Decrypt(long_good));

  std::vector<unsigned char> bytes = Unbase64(good);
  bytes[0] = 'X';
  std::string bad_magic = bl::BlBase64::Encode(bytes.data(), static_cast<int>(bytes.size()));

  // CBC carries no check of its own: only the padding can tell. Flipping
  // the top bit of the penultimate block's last byte makes the padding
  // length byte 128 or more, always invalid.
  std::vector<unsigned char> long_bytes = Unbase64(long_good);
  long_bytes[long_bytes.size() - 17] ^= 0x80;
  std::string damaged =
      bl::BlBase64::Encode(long_bytes.data(), static_cast<int>(long_bytes.size()));

  std::string empty_plain = OpensslEncrypt(kDefaultPassphrase, "", false);
  const std::string cases[] = {
      "",
      "not base64 at all!",
      bad_magic,
      good.substr(0, 24),
      damaged,
      long_good.substr(0, long_good.size() - 4),
      good + "AAAA",
      "=" + good,
      empty_plain,
  };
  for (const std::string& text : cases) {
    EXPECT_TRUE(aes.Decrypt(text).empty()) << text;
  }

  BlAES other;
  other.SetKey("not the passphrase");
  EXPECT_TRUE(other.Decrypt(good).empty());
  EXPECT_TRUE(other.Decrypt(long_good).empty());
}

TEST_F(AesTest, SetKeyIgnoresEmpty) {
  BlAES a;
  a.SetKey("k1");
  a.SetKey("");
  std::string env = a.Encrypt("v");
  BlAES b;
  b.SetKey("k1");
  EXPECT_EQ(secure_string("v"), b.Decrypt(env));
  EXPECT_EQ(secure_string("v"), b.Decrypt(kVUnderK1));
  EXPECT_TRUE(BlAES().Decrypt(kVUnderK1).empty());
}

TEST_F(AesTest, PicksUpThePassphraseSetting) {
  ASSERT_TRUE(bl::SetPassphrase("installation specific"));
  std::string env = BlAES().Encrypt("value");
  BlAES keyed;
  keyed.SetKey("installation specific");
  EXPECT_EQ(secure_string("value"), keyed.Decrypt(env));
  EXPECT_EQ(secure_string("value"), BlAES().Decrypt(kValueUnderSetting));
  bl::ResetPassphrase();
  EXPECT_TRUE(BlAES().Decrypt(kValueUnderSetting).empty());
}

TEST_F(AesTest, RawFormNeedsAnAesKeyLength) {
  BlAES aes;
  const unsigned char msg[] = "raw message";
  EXPECT_FALSE(aes.Encrypt(msg, sizeof(msg), "cbc"));  // 18-byte default key
  EXPECT_EQ(0, aes.Len());
  EXPECT_EQ(nullptr, aes.Get());
  aes.SetKey(secure_string(32, 'k'));
  EXPECT_FALSE(aes.Encrypt(msg, sizeof(msg), "nomode"));
  EXPECT_FALSE(aes.Encrypt(msg, sizeof(msg), nullptr));
}

// The raw output against the openssl command with the same key and the
// IV of "0" characters.
TEST_F(AesTest, RawFormMatchesOpensslAndRoundTrips) {
  const size_t key_lens[] = {16, 24, 32};
  const size_t msg_lens[] = {0, 1, 16, 33, 4096};
  for (size_t key_len : key_lens) {
    secure_string key;
    for (size_t i = 0; i < key_len; ++i) key.push_back(static_cast<char>(i * 11 + 3));
    BlAES aes;
    aes.SetKey(key);
    for (size_t n : msg_lens) {
      std::string msg = Plaintext(n);
      const unsigned char* m = reinterpret_cast<const unsigned char*>(msg.data());
      ASSERT_TRUE(aes.Encrypt(m, n, "cbc")) << key_len << " " << n;
      ASSERT_EQ(static_cast<int>(16 + (n / 16 + 1) * 16), aes.Len());
      std::string out(reinterpret_cast<const char*>(aes.Get()), aes.Len());
      EXPECT_EQ(std::string(16, '0'), out.substr(0, 16));

      WriteFile(Path("msg"), msg);
      std::string key_hex = bl::BlUtil::BlHexToString(
          reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key_len), false);
      // "0" is 0x30: the IV's hex is "30" sixteen times.
      std::string iv_hex;
      for (int i = 0; i < 16; ++i) iv_hex += "30";
      std::string cmd = "openssl enc -aes-" + std::to_string(key_len * 8) +
                        "-cbc -nosalt -K " + key_hex + " -iv " + iv_hex +
                        " -in " + Quote(Path("msg")) + " -out " + Quote(Path("ct"));
      ASSERT_TRUE(RunOk(cmd)) << cmd;
      EXPECT_EQ(ReadFile(Path("ct")), out.substr(16)) << key_len << " " << n;

      BlAES back;
      back.SetKey(key);
      ASSERT_TRUE(back.Decrypt(aes.Get(), aes.Len(), "cbc"));
      EXPECT_EQ(msg, std::string(reinterpret_cast<const char*>(back.Get()), back.Len()));
    }
  }
}

TEST_F(AesTest, RawDecryptFailures) {
  BlAES aes;
  aes.SetKey(secure_string(32, 'k'));
  const unsigned char msg[] = "0123456789abcdefghij";
  ASSERT_TRUE(aes.Encrypt(msg, sizeof(msg), "cbc"));
  std::vector<unsigned char> ct(aes.Get(), aes.Get() + aes.Len());

  BlAES back;
  back.SetKey(secure_string(32, 'k'));
  EXPECT_FALSE(back.Decrypt(ct.data(), 15, "cbc"));  // shorter than the IV
  EXPECT_FALSE(back.Decrypt(ct.data(), 16, "cbc"));  // no ciphertext
  EXPECT_FALSE(back.Decrypt(ct.data(), ct.size() - 1, "cbc"));
  BlAES wrong;
  wrong.SetKey(secure_string(32, 'w'));
  EXPECT_FALSE(wrong.Decrypt(ct.data(), ct.size(), "cbc"));
  EXPECT_EQ(0, wrong.Len());
  EXPECT_TRUE(back.Decrypt(ct.data(), ct.size(), "cbc"));
  EXPECT_EQ(static_cast<int>(sizeof(msg)), back.Len());
  // ECB has no IV at all.
  ASSERT_TRUE(aes.Encrypt(msg, sizeof(msg), "ecb"));
  EXPECT_EQ(32, aes.Len());
  EXPECT_TRUE(back.Decrypt(aes.Get(), aes.Len(), "ecb"));
}

}  // namespace
