#include "platform/crypto/bl_md5.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/crypto/bl_hex.h"
#include "platform/crypto/bl_md_generator.h"
#include "platform/crypto/bl_string_md5.h"
#include "platform/crypto/crypto_test_util.h"
#include "platform/files/bl_directory.h"
#include "support/test_temp_dir.h"

namespace {

using bl::BlMd5::GetDataMd5;
using bl::BlMd5::GetDataSha256;
using bl::BlMd5::GetDirMd5;
using bl::BlMd5::GetFileMd5;
using bl::BlMd5::GetStringMd5;
using crypto_test::Quote;

const char kEmptyMd5[] = "D41D8CD98F00B204E9800998ECF8427E";
const char kEmptySha256[] =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), ::toupper);
  return s;
}

std::string Sha256Hex(const void* data, int len) {
  char out[32];
  if (GetDataSha256(data, len, out, sizeof(out)) != 0) return "failed";
  return bl::BlHex::Encode(out, sizeof(out));
}

class DigestTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  // The first word of a reference tool's output over a file.
  std::string Tool(const std::string& tool, const std::string& path) {
    std::string out = crypto_test::Output(tool + " " + Quote(path), dir_.path());
    return out.substr(0, out.find(' '));
  }
  TestTempDir dir_{"bl_md5_"};
};

TEST_F(DigestTest, EmptyInput) {
  EXPECT_EQ(kEmptyMd5, GetDataMd5("", 0));
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", GetStringMd5(""));
  EXPECT_EQ(kEmptySha256, Sha256Hex("", 0));
}

TEST_F(DigestTest, NegativeLengthsCountAsEmpty) {
  const char data[] = "abcdef";
  EXPECT_EQ(kEmptyMd5, GetDataMd5(data, -1));
  EXPECT_EQ(kEmptyMd5, GetDataMd5(data, INT32_MIN));
  EXPECT_EQ(kEmptyMd5, GetDataMd5(nullptr, 10));
  EXPECT_EQ(kEmptySha256, Sha256Hex(data, -7));
  EXPECT_EQ(kEmptySha256, Sha256Hex(nullptr, 7));
}

TEST_F(DigestTest, Sha256NeedsRoomFor32Bytes) {
  char out[32];
  memset(out, 'u', sizeof(out));
  EXPECT_EQ(32, GetDataSha256("abc", 3, out, 31));
  EXPECT_EQ(32, GetDataSha256("abc", 3, out, -1));
  EXPECT_EQ(std::string(32, 'u'), std::string(out, 32));
  EXPECT_EQ(0, GetDataSha256("abc", 3, out, 32));
  EXPECT_NE(std::string(32, 'u'), std::string(out, 32));
}

// Every length from 0 to 130 (across the 55/56/64-byte padding edges and
// over two blocks) against Python's hashlib, for every digest here and the
// hex encoder.
TEST_F(DigestTest, MatchesHashlibOverManyLengths) {
  std::string data;
  for (int i = 0; i < 130; ++i) data.push_back(static_cast<char>((i * 89 + 200) & 0xFF));
  ASSERT_TRUE(crypto_test::WriteFile(Path("data"), data));
  std::string out = crypto_test::Output(
      "python3 -c 'import hashlib,sys\n"
      "d=open(sys.argv[1],\"rb\").read()\n"
      "for n in range(len(d)+1):\n"
      "  p=d[:n]\n"
      "  print(hashlib.md5(p).hexdigest(), hashlib.sha256(p).hexdigest(), p.hex() or \"-\")' " +
          Quote(Path("data")),
      dir_.path());
  std::istringstream lines(out);
  for (int n = 0; n <= 130; ++n) {
    std::string md5, sha256, hex;
    ASSERT_TRUE(lines >> md5 >> sha256 >> hex) << n;
    if (hex == "-") hex.clear();
    const std::string prefix = data.substr(0, n);
    EXPECT_EQ(Upper(md5), GetDataMd5(data.data(), n)) << n;
    EXPECT_EQ(md5, GetStringMd5(prefix)) << n;
    EXPECT_EQ(md5, StringMD5(prefix).toStr()) << n;
    EXPECT_EQ(sha256, Sha256Hex(data.data(), n)) << n;
    EXPECT_EQ(hex, bl::BlHex::Encode(data.data(), n)) << n;
    if (n > 0) {
      BlMdGenerator gen(data.data(), n, "sha256");
      ASSERT_EQ(32u, gen.length()) << n;
      EXPECT_EQ(sha256, bl::BlHex::Encode(gen.get(), gen.length())) << n;
      ASSERT_TRUE(gen.set(data.data(), n, "md5")) << n;
      EXPECT_EQ(md5, bl::BlHex::Encode(gen.get(), gen.length())) << n;
    }
  }
}

TEST_F(DigestTest, StringMd5DigestIsCachedAndRaw) {
  StringMD5 md5("abc");
  const unsigned char* raw = md5.getDigest();
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", bl::BlHex::Encode(raw, 16));
  EXPECT_EQ(md5.toStr(), bl::BlHex::Encode(md5.getDigest(), 16));
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", md5.toStr());
}

TEST_F(DigestTest, MdGeneratorFailures) {
  BlMdGenerator gen("abc", 3, "sha256");
  EXPECT_EQ(32u, gen.length());
  EXPECT_FALSE(gen.set("abc", 3, "no-such-digest"));
  EXPECT_EQ(0u, gen.length());
  EXPECT_NE(nullptr, gen.get());
  EXPECT_FALSE(gen.set("", 0, "sha256"));
  EXPECT_EQ(0u, gen.length());
  EXPECT_FALSE(gen.set(nullptr, 3, "sha256"));
  EXPECT_FALSE(gen.set("abc", 3, nullptr));
  EXPECT_EQ(0u, BlMdGenerator("abc", 3, "nonsense").length());
  ASSERT_TRUE(gen.set("abc", 3, "sha512"));
  EXPECT_EQ(64u, gen.length());
}

TEST_F(DigestTest, FileMd5MatchesMd5sum) {
  std::string big;
  for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) big.push_back(static_cast<char>(i * 31 >> 3));
  const std::pair<const char*, std::string> files[] = {
      {"empty", ""}, {"small", "hello\n"}, {"big", big}};
  for (const auto& f : files) {
    ASSERT_TRUE(crypto_test::WriteFile(Path(f.first), f.second));
    EXPECT_EQ(Upper(Tool("md5sum", Path(f.first))), GetFileMd5(Path(f.first))) << f.first;
    EXPECT_EQ(GetDataMd5(f.second.data(), static_cast<int>(f.second.size())),
              GetFileMd5(Path(f.first)));
  }
  EXPECT_EQ(Tool("sha256sum", Path("big")), Sha256Hex(big.data(), static_cast<int>(big.size())));
}

TEST_F(DigestTest, UnreadableFileGivesEmpty) {
  EXPECT_EQ("", GetFileMd5(Path("missing")));
  EXPECT_EQ("", GetFileMd5(dir_.path()));  // opens, but read fails
  EXPECT_EQ("", GetFileMd5(""));
}

TEST_F(DigestTest, DirMd5OverTheListing) {
  ASSERT_TRUE(bl::BlDirectory::BlDirCreate(Path("tree/sub/deeper")));
  const std::pair<const char*, const char*> files[] = {
      {"tree/a", "one"}, {"tree/b", "two"}, {"tree/sub/c", "three"},
      {"tree/sub/deeper/d", ""}};
  for (const auto& f : files) ASSERT_TRUE(crypto_test::WriteFile(Path(f.first), f.second));

  std::vector<std::string> listing;
  ASSERT_TRUE(bl::BlDirectory::BlGetFileNameList(Path("tree"), listing));
  ASSERT_EQ(4u, listing.size());
  std::string concat;
  for (const std::string& f : listing) concat += Upper(Tool("md5sum", f));
  const std::string want = GetDataMd5(concat.data(), static_cast<int>(concat.size()));
  EXPECT_EQ(want, GetDirMd5(Path("tree")));

  // A listed name that cannot be opened (as a file that vanished during
  // the walk) adds nothing.
  ASSERT_EQ(0, symlink(Path("gone").c_str(), Path("tree/sub/dangling").c_str()));
  EXPECT_EQ(want, GetDirMd5(Path("tree")));

  ASSERT_TRUE(bl::BlDirectory::BlDirCreate(Path("empty")));
  EXPECT_EQ(kEmptyMd5, GetDirMd5(Path("empty")));
  EXPECT_EQ(kEmptyMd5, GetDirMd5(Path("missing")));
}

TEST(BlHexTest, EncodeDecodeTable) {
  const unsigned char bytes[] = {0xAB, 0x01};
  EXPECT_EQ("ab01", bl::BlHex::Encode(bytes, 2));
  EXPECT_EQ("", bl::BlHex::Encode(bytes, 0));

  struct Case {
    const char* text;
    int out_len;
    bool ok;
    std::string want;  // the bytes written before the 'z' fill
  } cases[] = {
      {"AB01", 2, true, "\xab\x01"},
      {"ab01", 3, true, "\xab\x01"},
      {"AB01", 1, false, ""},
      {"ab:01", 2, true, "\xab\x01"},
      {"abc", 1, true, "\xab"},
      {"zz", 1, true, ""},
      {"", 0, true, ""},
      {"ab", -1, false, ""},
  };
  for (const Case& c : cases) {
    char out[8];
    memset(out, 'z', sizeof(out));
    EXPECT_EQ(c.ok, bl::BlHex::Decode(c.text, out, c.out_len)) << c.text;
    std::string got(out, sizeof(out));
    EXPECT_EQ(c.want + std::string(8 - c.want.size(), 'z'), got) << c.text;
  }
}

}  // namespace
