#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/bl_data_file.h"
#include "platform/files/bl_file.h"
#include "support/test_temp_dir.h"

namespace {

class BlDataFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  TestTempDir temp_{"bl_data_file_test."};
  const std::string dir_ = temp_.path();
};

TEST_F(BlDataFileTest, OpenCreatesMissingFileEvenReadOnly) {
  bl::BlDataFile file;
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(file.Open("", true, false, false));
  std::string path = dir_ + "/id";
  ASSERT_TRUE(file.Open(path, true, false, false));
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(path, file.GetFilePath());
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 0777);
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ("", file.GetFilePath());
  EXPECT_TRUE(file.Close());

  EXPECT_FALSE(file.Open(dir_ + "/no/dir/f", false, false, false));
  EXPECT_FALSE(file.Open(dir_, false, false, false));  // a directory
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(BlDataFileTest, ReadAndWriteAtOffsets) {
  bl::BlDataFile file;
  ASSERT_TRUE(file.Open(dir_ + "/d", false, false, false));
  int64_t n = -5;
  ASSERT_TRUE(file.Write("abcd", 0, 4, &n));
  EXPECT_EQ(4, n);
  ASSERT_TRUE(file.Write("XY", 10, 2, &n));
  EXPECT_EQ(12, file.GetFileLength());

  char buf[32] = {};
  ASSERT_TRUE(file.Read(buf, 0, 10, &n));
  EXPECT_EQ(10, n);
  EXPECT_EQ(std::string("abcd\0\0\0\0\0\0", 10), std::string(buf, 10));
  ASSERT_TRUE(file.Read(buf, 8, 30, &n));  // short at the end
  EXPECT_EQ(4, n);
  ASSERT_TRUE(file.Read(buf, 100, 4, &n));  // past the end
  EXPECT_EQ(0, n);

  struct BadCase {
    const char* data;
    int64_t offset;
    int64_t length;
    int64_t* ret;
  } bad[] = {{nullptr, 0, 1, &n}, {"a", -1, 1, &n}, {"a", 0, 0, &n},
             {"a", 0, 1, nullptr}};
  for (const BadCase& c : bad) {
    EXPECT_FALSE(file.Write(c.data, c.offset, c.length, c.ret));
    EXPECT_FALSE(file.Read(const_cast<char*>(c.data == nullptr ? nullptr : buf),
                           c.offset, c.length, c.ret));
  }
}

TEST_F(BlDataFileTest, ReadOnlyFileRefusesWrites) {
  std::string path = dir_ + "/ro";
  ASSERT_TRUE(bl::BlFile::BlFileCreate(path));
  bl::BlDataFile file;
  ASSERT_TRUE(file.Open(path, true, false, false));
  int64_t n = 9;
  EXPECT_FALSE(file.Write("x", 0, 1, &n));
  EXPECT_EQ(0, n);
}

TEST_F(BlDataFileTest, SharedObjectKeepsSeekAndTransferTogether) {
  bl::BlDataFile file;
  ASSERT_TRUE(file.Open(dir_ + "/shared", false, true, false));
  const int kThreads = 4;
  const int kBlocks = 200;
  const int kBlock = 512;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&file, t] {
      std::string block(kBlock, static_cast<char>('A' + t));
      for (int i = 0; i < kBlocks; ++i) {
        int64_t n = 0;
        int64_t offset = (static_cast<int64_t>(i) * kThreads + t) * kBlock;
        file.Write(block.data(), offset, kBlock, &n);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  std::vector<char> all(kThreads * kBlocks * kBlock);
  int64_t n = 0;
  ASSERT_TRUE(file.Read(all.data(), 0, static_cast<int64_t>(all.size()), &n));
  ASSERT_EQ(static_cast<int64_t>(all.size()), n);
  for (size_t i = 0; i < all.size(); ++i) {
    int t = static_cast<int>((i / kBlock) % kThreads);
    ASSERT_EQ('A' + t, all[i]) << "byte " << i;
  }
}

}  // namespace
