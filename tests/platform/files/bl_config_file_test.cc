#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/bl_config_file.h"
#include "platform/files/bl_directory.h"
#include "support/test_files.h"
#include "support/test_temp_dir.h"

namespace {

using test_files::ReadFile;
using test_files::WriteFile;

class BlConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }

  bool Load(bl::BlConfigFile* config, const std::string& path) {
    return config->InitConfig(const_cast<char*>(path.c_str()));
  }
  std::string Get(bl::BlConfigFile* config, const std::string& key) {
    std::string value = "<absent>";
    config->GetValueAsString(key, &value);
    return value;
  }

  TestTempDir temp_{"bl_config_test."};
  const std::string dir_ = temp_.path();
  const std::string path_ = dir_ + "/tremlow.conf";
};

TEST_F(BlConfigFileTest, ParsesLinesByTheFirstEquals) {
  WriteFile(path_,
            "a=1\n b = two words \t\na = 3\n=x\nnoequals\nc = d = e\n"
            "#note = hash\r\nlast=no newline");
  bl::BlConfigFile config;
  ASSERT_TRUE(Load(&config, path_));
  EXPECT_EQ("1", Get(&config, "a"));  // first occurrence wins
  EXPECT_EQ("two words", Get(&config, "b"));
  EXPECT_EQ("x", Get(&config, ""));
  EXPECT_EQ("d = e", Get(&config, "c"));
  EXPECT_EQ("hash", Get(&config, "#note"));
  EXPECT_EQ("no newline", Get(&config, "last"));
  EXPECT_EQ("<absent>", Get(&config, "noequals"));
  EXPECT_EQ("<absent>", Get(&config, "A"));
}

TEST_F(BlConfigFileTest, OverlongLineIsSkippedNotTheRest) {
  std::string long_line(600, 'v');
  WriteFile(path_, "one = 1\ntwo = 2\nbig = " + long_line + "\nthree = 3\n" +
                       std::string(511, 'k') + "\n" + "four = 4");
  bl::BlConfigFile config;
  ASSERT_TRUE(Load(&config, path_));
  EXPECT_EQ("1", Get(&config, "one"));
  EXPECT_EQ("2", Get(&config, "two"));
  EXPECT_EQ("<absent>", Get(&config, "big"));
  EXPECT_EQ("3", Get(&config, "three"));
  EXPECT_EQ("4", Get(&config, "four"));

  // A 511-character line still fits.
  WriteFile(path_, "k = " + std::string(507, 'z') + "\nz = 1\n");
  ASSERT_TRUE(Load(&config, path_));
  EXPECT_EQ(std::string(507, 'z'), Get(&config, "k"));
  EXPECT_EQ("1", Get(&config, "z"));
}

TEST_F(BlConfigFileTest, CarriageReturnsAndGarbage) {
  WriteFile(path_, "a = 1\r\nb=2\r\n\x01\x02garbage\r\n\r\n");
  bl::BlConfigFile config;
  ASSERT_TRUE(Load(&config, path_));
  EXPECT_EQ("1", Get(&config, "a"));
  EXPECT_EQ("2", Get(&config, "b"));
}

TEST_F(BlConfigFileTest, MissingOrUnusablePathGivesFalseAndEmptyMap) {
  bl::BlConfigFile config;
  WriteFile(path_, "a = 1\n");
  ASSERT_TRUE(Load(&config, path_));
  EXPECT_FALSE(Load(&config, dir_ + "/missing.conf"));
  EXPECT_EQ("<absent>", Get(&config, "a"));
  EXPECT_FALSE(Load(&config, ""));

  // A directory opens but reads nothing.
  Load(&config, dir_);
  EXPECT_EQ("<absent>", Get(&config, "a"));

  char cwd[PATH_MAX];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
  ASSERT_EQ(0, chdir(dir_.c_str()));
  EXPECT_FALSE(config.InitConfig(nullptr));
  ASSERT_TRUE(bl::BlDirectory::BlDirCreate(dir_ + "/conf"));
  WriteFile(dir_ + "/conf/config.xml", "k = v\n");
  EXPECT_TRUE(config.InitConfig(nullptr));
  EXPECT_EQ("v", Get(&config, "k"));
  ASSERT_EQ(0, chdir(cwd));
}

TEST_F(BlConfigFileTest, TypedLookups) {
  WriteFile(path_, "port = 9015\nneg = -1\nletters = abc\nempty =\n"
                   "mixed = 42abc\n");
  bl::BlConfigFile config;
  ASSERT_TRUE(Load(&config, path_));
  struct Case {
    const char* key;
    bool found;
    int value;
  } cases[] = {{"port", true, 9015},  {"neg", true, -1},
               {"letters", true, 0},  {"empty", true, 0},
               {"mixed", true, 42},   {"absent", false, 77}};
  for (const Case& c : cases) {
    int v = 77;
    EXPECT_EQ(c.found, config.GetValueAsNum(c.key, &v)) << c.key;
    EXPECT_EQ(c.value, v) << c.key;
  }
  unsigned int u = 0;
  EXPECT_TRUE(config.GetValueAsNum("neg", &u));
  EXPECT_EQ(4294967295u, u);
  EXPECT_FALSE(config.GetValueAsNum<int>("port", nullptr));
  std::string s = "old";
  EXPECT_TRUE(config.GetValueAsString("empty", &s));
  EXPECT_EQ("", s);
}

TEST_F(BlConfigFileTest, RoundTripChangesOnlyTheChangedKey) {
  WriteFile(path_, "a=1\n b = two words \na = 3\n=x\nnoequals\nc = d = e\n");
  chmod(path_.c_str(), 0600);
  ASSERT_EQ(0, chown(path_.c_str(), 1234, 5678));
  {
    bl::BlConfigFile config;
    ASSERT_TRUE(Load(&config, path_));
    EXPECT_TRUE(config.SetKeyValue("b", "  changed  "));
    EXPECT_TRUE(config.SetKeyValue("new", "v"));
    ASSERT_TRUE(config.UpdateConfig(bl::UM_UNKOWN));  // any non-read rewrites
    EXPECT_EQ("changed", Get(&config, "b"));
  }
  EXPECT_EQ(" = x\na = 1\nb =   changed  \nc = d = e\nnew = v\n",
            ReadFile(path_));
  struct stat st;
  ASSERT_EQ(0, stat(path_.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_EQ(1234u, st.st_uid);
  EXPECT_EQ(5678u, st.st_gid);

  bl::BlConfigFile again;
  ASSERT_TRUE(Load(&again, path_));
  EXPECT_EQ("1", Get(&again, "a"));
  EXPECT_EQ("changed", Get(&again, "b"));
  EXPECT_EQ("d = e", Get(&again, "c"));
  EXPECT_EQ("x", Get(&again, ""));
  EXPECT_EQ("v", Get(&again, "new"));

  // Reload drops what was only in memory.
  again.SetKeyValue("mem", "only");
  ASSERT_TRUE(again.UpdateConfig(bl::UM_READ));
  EXPECT_EQ("<absent>", Get(&again, "mem"));
  // No temporary file is left behind.
  std::vector<std::string> dirs, files;
  ASSERT_TRUE(bl::BlDirectory::BlDirGetSubDirsAndFiles(dir_, dirs, files));
  EXPECT_EQ(std::vector<std::string>{"tremlow.conf"}, files);
}

TEST_F(BlConfigFileTest, RewriteOfNewFileAndOfALink) {
  bl::BlConfigFile config;
  EXPECT_FALSE(Load(&config, path_));
  config.SetKeyValue("k", "v");
  ASSERT_TRUE(config.UpdateConfig(bl::UM_WRITE));
  struct stat st;
  ASSERT_EQ(0, stat(path_.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);

  // The link is replaced by a regular file with its target's mode; the
  // target stays as it was.
  std::string target = dir_ + "/target.conf";
  std::string link = dir_ + "/link.conf";
  WriteFile(target, "k = old\n");
  chmod(target.c_str(), 0604);
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
  bl::BlConfigFile linked;
  ASSERT_TRUE(Load(&linked, link));
  linked.SetKeyValue("k", "new");
  ASSERT_TRUE(linked.UpdateConfig(bl::UM_WRITE));
  ASSERT_EQ(0, lstat(link.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0604u, st.st_mode & 07777);
  EXPECT_EQ("k = new\n", ReadFile(link));
  EXPECT_EQ("k = old\n", ReadFile(target));
}

// The longest line of a text, its line feed not counted.
size_t LongestLine(const std::string& text) {
  size_t longest = 0;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) longest = std::max(longest, line.size());
  return longest;
}

TEST_F(BlConfigFileTest, SetKeyValueRefusesALineTheReaderWouldNotRead) {
  ASSERT_EQ(511u, bl::kBlConfigMaxLine);
  WriteFile(path_, "k = old\n");
  bl::BlConfigFile config;
  ASSERT_TRUE(Load(&config, path_));

  // "k=" and 509 characters: 511, the longest line there may be.
  const std::string longest(509, 'z');
  EXPECT_TRUE(bl::BlConfigFile::LineFits("k", longest));
  EXPECT_TRUE(config.SetKeyValue("k", longest));
  const std::string secret = "S3cr3t" + std::string(504, 'y');
  ASSERT_EQ(510u, secret.size());
  EXPECT_FALSE(bl::BlConfigFile::LineFits("k", secret));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(config.SetKeyValue("k", secret));
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, logged.find("value of k refused")) << logged;
  EXPECT_EQ(std::string::npos, logged.find("S3cr3t")) << logged;
  EXPECT_EQ(longest, Get(&config, "k"));  // the old value stays

  // The key's length counts the same way, and no size wraps around.
  const std::string long_name(510, 'n');
  EXPECT_TRUE(config.SetKeyValue(long_name, ""));
  EXPECT_FALSE(config.SetKeyValue(long_name, "v"));
  EXPECT_FALSE(config.SetKeyValue(std::string(511, 'n'), ""));
  EXPECT_FALSE(config.SetKeyValue(std::string(600, 'n'), "v"));
  EXPECT_FALSE(config.SetKeyValue("p", std::string(601, 'p')));
  EXPECT_EQ("<absent>", Get(&config, "p"));

  ASSERT_TRUE(config.UpdateConfig(bl::UM_WRITE));
  EXPECT_EQ(511u, LongestLine(ReadFile(path_)));
  bl::BlConfigFile again;
  ASSERT_TRUE(Load(&again, path_));
  EXPECT_EQ(longest, Get(&again, "k"));
  EXPECT_EQ("", Get(&again, long_name));
}

TEST_F(BlConfigFileTest, RewriteRefusesAFileThatWouldNotReadBack) {
  // A loaded 511-character "k=v" line keeps that form, which reads back.
  const std::string grown = "k=" + std::string(509, 'v') + "\na = 1\n";
  WriteFile(path_, grown);
  {
    bl::BlConfigFile config;
    ASSERT_TRUE(Load(&config, path_));
    ASSERT_EQ(std::string(509, 'v'), Get(&config, "k"));
    EXPECT_TRUE(config.UpdateConfig(bl::UM_WRITE));
    EXPECT_EQ("a = 1\nk=" + std::string(509, 'v') + "\n", ReadFile(path_));
  }

  // Pairs that would not read back as they are held: each fails the
  // rewrite and leaves the file as it was.
  WriteFile(path_, "a = 1\n");
  struct Case {
    const char* name;
    std::string key;
    std::string value;
  } cases[] = {
      {"line feed in the value", "b", "2\nc = 3"},
      {"line feed in the key", "b\nc", "2"},
      {"equals sign in the key", "b=c", "2"},
      {"blank before the key", " b", "2"},
      {"tab after the key", "b\t", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bl::BlConfigFile config;
    ASSERT_TRUE(Load(&config, path_));
    EXPECT_FALSE(bl::BlConfigFile::ReadsBack(c.key, c.value));
    EXPECT_TRUE(config.SetKeyValue(c.key, c.value));  // memory takes it
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(config.UpdateConfig(bl::UM_WRITE));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ("a = 1\n", ReadFile(path_));
  }
  std::vector<std::string> dirs, files;
  ASSERT_TRUE(bl::BlDirectory::BlDirGetSubDirsAndFiles(dir_, dirs, files));
  EXPECT_EQ(std::vector<std::string>{"tremlow.conf"}, files);

  // What reads back as held is written: blanks around a value, a carriage
  // return inside it, the empty key.
  EXPECT_TRUE(bl::BlConfigFile::ReadsBack("b", "  x\ry  "));
  EXPECT_TRUE(bl::BlConfigFile::ReadsBack("", "v"));
}

// A pair whose line with " = " would be too long is written as "key=value"
// when that fits, by the rewrite and through SetKeyValue alike.
TEST_F(BlConfigFileTest, LongPairIsWrittenWithoutBlanksWhenOnlyThatFits) {
  struct Case {
    size_t length;          // of the line "long=value"
    const char* separator;  // as the rewrite writes it; null: it cannot
  } cases[] = {{509, " = "}, {510, "="}, {511, "="}, {512, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string value(c.length - 5, 'v');
    const std::string other(c.length - 5, 'w');
    const bool fits = c.separator != nullptr;
    EXPECT_EQ(fits, bl::BlConfigFile::LineFits("long", value));
    EXPECT_EQ(fits, bl::BlConfigFile::ReadsBack("long", value));

    if (fits) {
      // Written by hand, loaded, and kept through the save of another key.
      WriteFile(path_, "a = 1\nlong=" + value + "\nz = 26\n");
      {
        bl::BlConfigFile config;
        ASSERT_TRUE(Load(&config, path_));
        ASSERT_EQ(value, Get(&config, "long"));
        EXPECT_TRUE(config.SetKeyValue("b", "2"));
        EXPECT_TRUE(config.UpdateConfig(bl::UM_WRITE));
      }
      EXPECT_EQ("a = 1\nb = 2\nlong" + std::string(c.separator) + value +
                    "\nz = 26\n",
                ReadFile(path_));
      bl::BlConfigFile again;
      ASSERT_TRUE(Load(&again, path_));
      EXPECT_EQ(value, Get(&again, "long"));
      EXPECT_EQ("2", Get(&again, "b"));
    }

    // The setter takes what the rewrite can write, and only that.
    WriteFile(path_, "a = 1\n");
    {
      bl::BlConfigFile config;
      ASSERT_TRUE(Load(&config, path_));
      ::testing::internal::CaptureStderr();
      EXPECT_EQ(fits, config.SetKeyValue("long", other));
      ::testing::internal::GetCapturedStderr();
      EXPECT_TRUE(config.UpdateConfig(bl::UM_WRITE));
    }
    EXPECT_EQ(fits ? "a = 1\nlong" + std::string(c.separator) + other + "\n"
                   : "a = 1\n",
              ReadFile(path_));
  }
}

TEST_F(BlConfigFileTest, FailedRewriteKeepsTheOldFile) {
  WriteFile(path_, "k = v\n");
  bl::BlConfigFile config;
  ASSERT_TRUE(Load(&config, path_));
  config.SetKeyValue("k", "changed and much longer than the limit");
  // A file-size limit fails the write the way a full disk does.
  struct rlimit old_limit;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old_limit));
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old_limit;
  limit.rlim_cur = 8;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
  bool rewritten = config.UpdateConfig(bl::UM_WRITE);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &old_limit));
  signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(rewritten);
  EXPECT_EQ("k = v\n", ReadFile(path_));
  std::vector<std::string> dirs, files;
  ASSERT_TRUE(bl::BlDirectory::BlDirGetSubDirsAndFiles(dir_, dirs, files));
  EXPECT_EQ(std::vector<std::string>{"tremlow.conf"}, files);

  // No directory for the temporary file.
  bl::BlConfigFile orphan;
  std::string gone = dir_ + "/gone/x.conf";
  EXPECT_FALSE(Load(&orphan, gone));
  orphan.SetKeyValue("a", "b");
  EXPECT_FALSE(orphan.UpdateConfig(bl::UM_WRITE));
  EXPECT_EQ("b", Get(&orphan, "a"));  // memory keeps its values
  EXPECT_EQ("k = v\n", ReadFile(path_));
}

}  // namespace
