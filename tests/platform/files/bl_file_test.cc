#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/files/bl_file.h"
#include "support/test_temp_dir.h"

namespace {

using namespace bl::BlFile;

class BlFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  TestTempDir temp_{"bl_file_test."};
  const std::string dir_ = temp_.path();
};

TEST_F(BlFileTest, CreateKeepsContentAndSetsMode) {
  std::string path = dir_ + "/f";
  {
    std::ofstream out(path.c_str());
    out << "keep";
  }
  chmod(path.c_str(), 0600);
  EXPECT_TRUE(BlFileCreate(path));
  EXPECT_EQ(4, BlFileGetSize(path));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 0777);

  EXPECT_TRUE(BlFileCreate(dir_ + "/new"));
  EXPECT_EQ(0, BlFileGetSize(dir_ + "/new"));
  EXPECT_FALSE(BlFileCreate(dir_ + "/no/such/f"));
  EXPECT_FALSE(BlFileCreate(dir_));  // a directory where a file is expected
}

TEST_F(BlFileTest, ReplaceWritesWholeFilesAndLeavesNothingOnFailure) {
  auto read = [](const std::string& p) {
    std::ifstream in(p.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  auto entries = [this]() {
    std::string listing;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      listing += e.path().filename().string() + " ";
    }
    return listing;
  };
  std::string path = dir_ + "/f";
  ASSERT_TRUE(BlFileReplace(path, "a longer first content", 0600, 0, 0));
  ASSERT_TRUE(BlFileReplace(path, "short", 0644, 0, 0));
  EXPECT_EQ("short", read(path));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 07777);
  ASSERT_TRUE(BlFileReplace(path, "", 0644, 0, 0));
  EXPECT_EQ(0, BlFileGetSize(path));

  // A directory in the way, or a missing one: false, and no file is left.
  ASSERT_EQ(0, mkdir((dir_ + "/d").c_str(), 0755));
  EXPECT_FALSE(BlFileReplace(dir_ + "/d", "x", 0644, 0, 0));
  EXPECT_FALSE(BlFileReplace(dir_ + "/no/such/f", "x", 0644, 0, 0));
  EXPECT_FALSE(BlFileReplace("", "x", 0644, 0, 0));
  EXPECT_EQ(bl::BL_FILE_TYPE_DIRENT, BlGetFileType(dir_ + "/d"));
  EXPECT_EQ(std::string::npos, entries().find(".tmp")) << entries();
}

TEST_F(BlFileTest, ExistenceOfFilesAndLinks) {
  std::string f = dir_ + "/f";
  std::string dangling = dir_ + "/dangling";
  ASSERT_TRUE(BlFileCreate(f));
  ASSERT_EQ(0, symlink((dir_ + "/gone").c_str(), dangling.c_str()));
  EXPECT_TRUE(BlFileIsExist(f));
  EXPECT_FALSE(BlFileIsExist(dangling));
  EXPECT_TRUE(BlFileOrLinkExist(dangling));
  EXPECT_FALSE(BlFileOrLinkExist(dir_ + "/none"));
  EXPECT_EQ(-1, BlFileGetSize(dangling));
  EXPECT_EQ(-1, BlFileGetSize(dir_ + "/none"));
}

TEST_F(BlFileTest, DeleteAndUnlink) {
  std::string f = dir_ + "/f";
  ASSERT_TRUE(BlFileCreate(f));
  EXPECT_TRUE(BlFileDelete(f));
  EXPECT_FALSE(BlFileIsExist(f));
  EXPECT_FALSE(BlFileDelete(f));
  ASSERT_TRUE(BlFileCreate(f));
  EXPECT_TRUE(BlFileUnlink(f));
  EXPECT_FALSE(BlFileUnlink(f));
  EXPECT_FALSE(BlFileUnlink(dir_));
}

TEST_F(BlFileTest, FileTypes) {
  std::string f = dir_ + "/f";
  std::string link = dir_ + "/l";
  std::string fifo = dir_ + "/p";
  ASSERT_TRUE(BlFileCreate(f));
  ASSERT_EQ(0, symlink(f.c_str(), link.c_str()));
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  EXPECT_EQ(bl::BL_FILE_TYPE_FILE, BlGetFileType(f));
  EXPECT_EQ(bl::BL_FILE_TYPE_LINK, BlGetFileType(link));
  EXPECT_EQ(bl::BL_FILE_TYPE_DIRENT, BlGetFileType(dir_));
  EXPECT_EQ(bl::BL_FILE_TYPE_UNKOWN, BlGetFileType(fifo));
  EXPECT_EQ(bl::BL_FILE_TYPE_CHAR, BlGetFileType("/dev/null"));
  testing::internal::CaptureStdout();
  EXPECT_EQ(bl::BL_FILE_TYPE_UNKOWN, BlGetFileType(dir_ + "/none"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(0u, out.find("failed to stat " + dir_ + "/none,err("));
}

}  // namespace
