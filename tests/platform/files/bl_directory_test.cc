#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files/bl_directory.h"
#include "platform/files/bl_file.h"
#include "support/test_files.h"
#include "support/test_temp_dir.h"

namespace {

using test_files::WriteFile;

using namespace bl::BlDirectory;

class BlDirectoryTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    ASSERT_TRUE(BlDirCreate(outside_));
    WriteFile(outside_ + "/secret", "0123456789");
  }
  void TearDown() override {
    if (root_.empty()) return;
    chmod((root_ + "/t/ro").c_str(), 0755);
    BlDirDelete(outside_);
  }

  // t/f1 (3 bytes), t/sub/f2 (5), t/sub/deep/f3 (7), t/loop -> t,
  // t/out -> the outside directory.
  void BuildTree() {
    ASSERT_TRUE(BlDirCreate(root_ + "/t/sub/deep"));
    WriteFile(root_ + "/t/f1", "abc");
    WriteFile(root_ + "/t/sub/f2", "abcde");
    WriteFile(root_ + "/t/sub/deep/f3", "abcdefg");
    ASSERT_EQ(0, symlink((root_ + "/t").c_str(), (root_ + "/t/loop").c_str()));
    ASSERT_EQ(0, symlink(outside_.c_str(), (root_ + "/t/out").c_str()));
  }

  TestTempDir temp_{"bl_dir_test."};
  const std::string root_ = temp_.path();
  // Beside the tree, not in it: what links from the tree must not reach.
  const std::string outside_ = root_ + "_outside";
};

TEST(BlDirectoryPathTest, TextHelpers) {
  struct Case {
    const char* in;
    const char* append;
    const char* remove;
    const char* parent;
    const char* current;
  } cases[] = {
      {"", "", "", "", ""},
      {"/a", "/a/", "/a", "", "a"},
      {"/a/", "/a/", "/a", "", "a"},
      {"/a/b/", "/a/b/", "/a/b", "/a", "b"},
      {"c:\\", "c:\\", "c:", "", "c:"},
      {"/", "/", "", "", ""},
      {"file", "file/", "file", "", "file"},
      {"src/x/log.cpp", "src/x/log.cpp/", "src/x/log.cpp", "src/x", "log.cpp"},
      {"c:\\dir\\f.txt", "c:\\dir\\f.txt/", "c:\\dir\\f.txt", "c:\\dir",
       "f.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.append, BlAppendBackSlash(c.in)) << c.in;
    EXPECT_EQ(c.remove, BlRemoveBackSlash(c.in)) << c.in;
    EXPECT_EQ(c.parent, BlGetParentPath(c.in)) << c.in;
    EXPECT_EQ(c.current, BlGetCurrentPath(c.in)) << c.in;
  }
  EXPECT_TRUE(BlDirPathIsValid("anything"));
}

TEST_F(BlDirectoryTreeTest, CreateMakesEveryLevel) {
  EXPECT_FALSE(BlDirCreate(""));
  EXPECT_TRUE(BlDirCreate(root_ + "/x/y/z"));
  struct stat st;
  ASSERT_EQ(0, stat((root_ + "/x/y").c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(0750u, st.st_mode & 0777 & ~0022u);
  EXPECT_TRUE(BlDirCreate(root_ + "/x/y/z/"));  // exists already

  // A file in the way: neither mkdir nor the fallback can succeed, and the
  // result must say so.
  WriteFile(root_ + "/blocker", "x");
  EXPECT_FALSE(BlDirCreate(root_ + "/blocker/sub"));
  EXPECT_FALSE(BlDirIsExist(root_ + "/blocker/sub"));
}

TEST_F(BlDirectoryTreeTest, CreateWithShellCharactersIsLiteral) {
  std::string odd = root_ + "/a b;$(touch " + root_ + "/pwned)'q";
  EXPECT_TRUE(BlDirCreate(odd + "/in"));
  EXPECT_TRUE(BlDirIsExist(odd + "/in"));

  // A dangling link as a level makes mkdir fail and sends the hostile path
  // through the shell fallback, which must neither run it nor succeed.
  std::string dangling = root_ + "/d';touch pwned2;$(touch pwned3)";
  ASSERT_EQ(0, symlink((root_ + "/gone").c_str(), dangling.c_str()));
  char cwd[PATH_MAX];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
  ASSERT_EQ(0, chdir(root_.c_str()));
  EXPECT_FALSE(BlDirCreate(dangling + "/x"));
  ASSERT_EQ(0, chdir(cwd));
  EXPECT_FALSE(bl::BlFile::BlFileOrLinkExist(root_ + "/pwned3"));
  EXPECT_FALSE(bl::BlFile::BlFileOrLinkExist(root_ + "/pwned"));
  EXPECT_FALSE(bl::BlFile::BlFileOrLinkExist(root_ + "/pwned2"));
}

TEST_F(BlDirectoryTreeTest, FileListNeverFollowsLinks) {
  BuildTree();
  std::vector<std::string> files;
  ASSERT_TRUE(BlGetFileNameList(root_ + "/t", files));
  std::string t = root_ + "/t/";
  // Files of a level come before those of its subdirectories; links are
  // entries, never walked into.
  ASSERT_EQ(5u, files.size());
  std::vector<std::string> top(files.begin(), files.begin() + 3);
  std::sort(top.begin(), top.end());
  EXPECT_EQ((std::vector<std::string>{t + "f1", t + "loop", t + "out"}), top);
  EXPECT_EQ(t + "sub/f2", files[3]);
  EXPECT_EQ(t + "sub/deep/f3", files[4]);
  for (const std::string& f : files) {
    EXPECT_EQ(std::string::npos, f.find("secret")) << f;
  }

  std::vector<std::string> none;
  EXPECT_FALSE(BlGetFileNameList(root_ + "/missing", none));
  EXPECT_TRUE(none.empty());
}

TEST_F(BlDirectoryTreeTest, UnreadableSubdirectoryIsSkipped) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  BuildTree();
  ASSERT_TRUE(BlDirCreate(root_ + "/t/ro"));
  WriteFile(root_ + "/t/ro/hidden", "x");
  chmod((root_ + "/t/ro").c_str(), 0);
  std::vector<std::string> files;
  EXPECT_TRUE(BlGetFileNameList(root_ + "/t", files));
  EXPECT_GE(files.size(), 5u);
}

TEST_F(BlDirectoryTreeTest, SubDirsAndFilesOneLevel) {
  BuildTree();
  std::string sock_path = root_ + "/t/sock";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(sock_path.size(), sizeof(addr.sun_path));
  strncpy(addr.sun_path, sock_path.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<struct sockaddr*>(&addr),
                    sizeof(addr)));
  close(fd);

  std::vector<std::string> dirs = {"kept"};
  std::vector<std::string> files;
  ASSERT_TRUE(BlDirGetSubDirsAndFiles(root_ + "/t", dirs, files));
  std::sort(dirs.begin(), dirs.end());
  std::sort(files.begin(), files.end());
  // A link to a directory is listed among the directories here; appended,
  // not cleared.
  EXPECT_EQ((std::vector<std::string>{"kept", "loop", "out", "sub"}), dirs);
  EXPECT_EQ((std::vector<std::string>{"f1", "sock"}), files);
  EXPECT_FALSE(BlDirGetSubDirsAndFiles(root_ + "/nope", dirs, files));
}

TEST_F(BlDirectoryTreeTest, SizesStayInsideTheTree) {
  BuildTree();
  EXPECT_EQ(3u, BlDirGetSize(root_ + "/t", false));
  EXPECT_EQ(15u, BlDirGetSize(root_ + "/t", true));
  EXPECT_EQ(0u, BlDirGetSize(root_ + "/missing", true));
  EXPECT_EQ(5u, BlDirGetSize(root_ + "/t/sub/f2", true));

  // Sparse file: only allocated blocks count.
  std::string sparse = root_ + "/t/sub/deep/sparse";
  int fd = open(sparse.c_str(), O_CREAT | O_WRONLY, 0640);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ftruncate(fd, 64 << 20));
  close(fd);
  uint64_t allocated = BlDirGetStorageSize(root_ + "/t");
  EXPECT_GT(allocated, 0u);
  EXPECT_LT(allocated, 1u << 20);
  EXPECT_EQ(15u + (64u << 20), BlDirGetSize(root_ + "/t", true));
}

TEST_F(BlDirectoryTreeTest, DeleteRemovesTreesButNotLinkTargets) {
  BuildTree();
  EXPECT_TRUE(BlDirDelete(root_ + "/nothing-here"));
  EXPECT_TRUE(BlDirDelete(root_ + "/t/out"));  // link only
  EXPECT_TRUE(bl::BlFile::BlFileIsExist(outside_ + "/secret"));
  ASSERT_EQ(0, symlink(outside_.c_str(), (root_ + "/t/out").c_str()));
  EXPECT_TRUE(BlDirDelete(root_ + "/t"));
  EXPECT_FALSE(bl::BlFile::BlFileOrLinkExist(root_ + "/t"));
  EXPECT_TRUE(bl::BlFile::BlFileIsExist(outside_ + "/secret"));
}

TEST_F(BlDirectoryTreeTest, MoveChecksTheOutcome) {
  WriteFile(root_ + "/src file", "x");
  EXPECT_TRUE(BlDirMove(root_ + "/src file", root_ + "/dst;$(id)"));
  EXPECT_TRUE(bl::BlFile::BlFileIsExist(root_ + "/dst;$(id)"));
  EXPECT_FALSE(bl::BlFile::BlFileOrLinkExist(root_ + "/src file"));
  // A missing source or an unreachable destination is a failure.
  EXPECT_FALSE(BlDirMove(root_ + "/absent", root_ + "/dst2"));
  WriteFile(root_ + "/s2", "x");
  EXPECT_FALSE(BlDirMove(root_ + "/s2", root_ + "/no/such/dir/d"));
  EXPECT_TRUE(bl::BlFile::BlFileIsExist(root_ + "/s2"));
  // A name that looks like an option is still a path.
  WriteFile(root_ + "/-n", "x");
  char cwd[PATH_MAX];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
  ASSERT_EQ(0, chdir(root_.c_str()));
  EXPECT_TRUE(BlDirMove("-n", "moved"));
  EXPECT_TRUE(bl::BlFile::BlFileIsExist(root_ + "/moved"));
  ASSERT_EQ(0, chdir(cwd));
}

TEST_F(BlDirectoryTreeTest, CurrentStorageAndMounts) {
  std::string exe_dir = BlDirGetCurrent();
  EXPECT_FALSE(exe_dir.empty());
  EXPECT_NE('/', exe_dir.back());
  EXPECT_TRUE(BlDirIsExist(exe_dir));

  uint64_t total = 0, free_bytes = 0;
  EXPECT_TRUE(BlDirGetStorageInfo(root_, &total, &free_bytes));
  EXPECT_GT(total, 0u);
  EXPECT_LE(free_bytes, total);
  EXPECT_TRUE(BlDirGetStorageInfo(root_, nullptr, nullptr));
  EXPECT_FALSE(BlDirGetStorageInfo(root_ + "/missing", &total, nullptr));

  EXPECT_TRUE(BlDirIsMounted("/"));
  EXPECT_TRUE(BlDirIsMounted("/proc/"));
  EXPECT_FALSE(BlDirIsMounted(""));
  EXPECT_FALSE(BlDirIsMounted(root_));
  EXPECT_FALSE(BlDirIsMounted(root_ + "/missing"));
  // A table of our own makes a plain directory a mount point.
  WriteFile(root_ + "/mounts", "tmpfs " + root_ + " tmpfs rw 0 0\n");
  EXPECT_TRUE(BlDirIsMounted(root_ + "/", root_ + "/mounts"));
  EXPECT_FALSE(BlDirIsMounted(root_, root_ + "/no-table"));
}

}  // namespace
