// Target naming and the read helpers, against temporary directories that
// stand in for the by-id directory and a rescan script that records calls.

#include "dataservice/fs_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dataservice/tremlow_process.h"
#include "foundation/bs_error_code.h"
#include "foundation/bs_file_stream.h"
#include "foundation/bs_file_system.h"
#include "support/test_bounded.h"

namespace {

using fs_test::MakeTempDir;
using fs_test::ReadFile;
using fs_test::RemoveTree;
using fs_test::WriteFile;

class FsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempDir("fsfile");
    ASSERT_FALSE(root_.empty());
    by_id_ = root_ + "/by-id";
    ASSERT_EQ(0, mkdir(by_id_.c_str(), 0755));
    calls_ = root_ + "/calls";
    // Records each call; creates the file named by $CREATE_ON_CALL on that
    // numbered call, standing in for a device node that shows up late.
    WriteFile(root_ + "/rescan.sh",
              "#!/bin/sh\n"
              "echo \"$*\" >> '" + calls_ + "'\n"
              "n=$(wc -l < '" + calls_ + "')\n"
              "if [ -f '" + root_ + "/appear' ]; then\n"
              "  set -- $(cat '" + root_ + "/appear')\n"
              "  if [ \"$n\" -ge \"$1\" ]; then : > \"$2\"; fi\n"
              "fi\n",
              0755);
    rescan_ = root_ + "/rescan.sh -u";
  }
  void TearDown() override { RemoveTree(root_); }

  void AddEntry(const std::string& name) { WriteFile(by_id_ + "/" + name, ""); }

  std::vector<std::string> Calls() {
    std::vector<std::string> lines;
    std::string all = ReadFile(calls_);
    size_t at = 0;
    for (size_t nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1) {
      lines.push_back(all.substr(at, nl - at));
    }
    return lines;
  }

  // The first entry in directory order that ends with `serial`.
  std::string FirstListedEnding(const std::string& serial) {
    std::vector<std::string> entries;
    EXPECT_EQ(0, fs::GetDirChildren(by_id_, entries));
    for (const std::string& e : entries) {
      if (e.size() >= serial.size() && e.compare(e.size() - serial.size(), serial.size(), serial) == 0) {
        return by_id_ + "/" + e;
      }
    }
    return "";
  }

  std::string root_, by_id_, calls_, rescan_;
};

TEST_F(FsFileTest, SerialLookupBySuffix) {
  struct Case {
    std::vector<std::string> entries;
    std::string serial;
    bool found;
  };
  const Case cases[] = {
      {{"ata-DISK_ABC123", "ata-DISK_ABC123-part1"}, "ABC123", true},
      {{"ata-ONE_SER9", "scsi-TWO_SER9", "wwn-0x55"}, "SER9", true},  // first listed wins
      {{"ABC123"}, "XABC123", false},                                 // shorter entry
      {{"ata-DISK_ABC123-part1"}, "ABC123", false},                   // partitions only
      {{"ata-DISK_A", "ata-DISK_B"}, "", false},                      // empty serial
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("serial '" + c.serial + "'");
    RemoveTree(by_id_);
    ASSERT_EQ(0, mkdir(by_id_.c_str(), 0755));
    for (const std::string& e : c.entries) AddEntry(e);
    std::string fname = "untouched";
    int rc = fs::GetDevNameBySerial(c.serial, fname, by_id_);
    if (c.found) {
      EXPECT_EQ(0, rc);
      EXPECT_EQ(FirstListedEnding(c.serial), fname);
    } else {
      EXPECT_EQ(-2, rc);
      EXPECT_EQ("untouched", fname);
    }
  }
}

TEST_F(FsFileTest, SerialLookupInMissingDirectoryIsNegativeErrno) {
  std::string fname = "untouched";
  EXPECT_EQ(-ENOENT, fs::GetDevNameBySerial("ABC", fname, root_ + "/none"));
  EXPECT_EQ("untouched", fname);
}

TEST_F(FsFileTest, DirChildrenAppendWithoutDots) {
  AddEntry("a");
  AddEntry("b");
  std::vector<std::string> children = {"kept"};
  ASSERT_EQ(0, fs::GetDirChildren(by_id_, children));
  ASSERT_EQ(3u, children.size());
  EXPECT_EQ("kept", children[0]);
  EXPECT_NE(children.end(), std::find(children.begin(), children.end(), "a"));
  EXPECT_NE(children.end(), std::find(children.begin(), children.end(), "b"));
  EXPECT_EQ(-ENOTDIR, fs::GetDirChildren(by_id_ + "/a", children));
}

TEST_F(FsFileTest, PresentTargetsResolveWithoutRescan) {
  std::string file = root_ + "/file";
  WriteFile(file, "x");
  AddEntry("ata-DISK_S1");
  struct Case {
    std::string name;
    int flag;
    std::string expect;
  };
  const Case cases[] = {
      {root_ + "/missing", fs::FS_FILE_FLAG_CREATE, root_ + "/missing"},  // no check at all
      {root_ + "/missing", 3, root_ + "/missing"},                        // serial bit ignored
      {file, 0, file},
      {"S1", fs::FS_FILE_FLAG_DEV_SERIAL_ID, by_id_ + "/ata-DISK_S1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " flag " + std::to_string(c.flag));
    std::string resolved;
    EXPECT_TRUE(fs::ResolveTarget(c.name, c.flag, resolved, by_id_, rescan_, 0));
    EXPECT_EQ(c.expect, resolved);
  }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(FsFileTest, MissingTargetsRescanSixTimesThenFail) {
  struct Case {
    std::string name;
    int flag;
  };
  const Case cases[] = {
      {root_ + "/dev-missing", 0},
      {"NOSUCHSERIAL", fs::FS_FILE_FLAG_DEV_SERIAL_ID},
      {"", fs::FS_FILE_FLAG_DEV_SERIAL_ID},  // empty serial never picks a disk
      {"", 0},
  };
  AddEntry("ata-DISK_OTHER");
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.name + "' flag " + std::to_string(c.flag));
    unlink(calls_.c_str());
    std::string resolved = "untouched";
    EXPECT_FALSE(fs::ResolveTarget(c.name, c.flag, resolved, by_id_, rescan_, 0));
    EXPECT_EQ("untouched", resolved);
    EXPECT_EQ(std::vector<std::string>(6, "-u"), Calls());
  }
}

TEST_F(FsFileTest, DeviceThatAppearsDuringTheWaitResolves) {
  std::string dev = root_ + "/late-dev";
  WriteFile(root_ + "/appear", "3 " + dev + "\n");
  std::string resolved;
  EXPECT_TRUE(fs::UpdateDeviceWithFlag(dev, 0, resolved, by_id_, rescan_, 0));
  EXPECT_EQ(dev, resolved);
  EXPECT_EQ(3u, Calls().size());

  // The last rescan's effect is seen by the final check.
  unlink(calls_.c_str());
  WriteFile(root_ + "/appear", "6 " + by_id_ + "/ata-DISK_LATE77\n");
  EXPECT_TRUE(fs::UpdateDeviceWithFlag("LATE77", fs::FS_FILE_FLAG_DEV_SERIAL_ID, resolved, by_id_, rescan_, 0));
  EXPECT_EQ(by_id_ + "/ata-DISK_LATE77", resolved);
  EXPECT_EQ(6u, Calls().size());
}

TEST_F(FsFileTest, SizeByNameRule) {
  std::string file = root_ + "/data";
  WriteFile(file, std::string(12345, 'z'));
  ASSERT_EQ(0, symlink(file.c_str(), (by_id_ + "/ata-DISK_SZ1").c_str()));
  EXPECT_EQ(12345, fs::GetFileSize(file));
  EXPECT_EQ(-1, fs::GetFileSize(root_ + "/missing"));
  EXPECT_EQ(12345, fs::GetTargetSize(file, by_id_));
  EXPECT_EQ(12345, fs::GetTargetSize("SZ1", by_id_));
  EXPECT_EQ(-1, fs::GetTargetSize("SZ2", by_id_));
  EXPECT_EQ(-1, fs::GetTargetSize("", by_id_));
  EXPECT_EQ(-1, fs::GetTargetSize(root_ + "/missing", by_id_));
  // A directory has no size (its end on ext4 is the largest offset), and a
  // name with a NUL is not the file before the NUL.
  EXPECT_EQ(-1, fs::GetFileSize(root_));
  EXPECT_EQ(-1, fs::GetTargetSize(file + std::string(1, '\0') + "x", by_id_));
  EXPECT_EQ(-1, fs::GetTargetSize("SZ1" + std::string(1, '\0'), by_id_));
}

// A NUL in a name never resolves, whatever the flag, and never waits.
TEST_F(FsFileTest, NameWithANulDoesNotResolve) {
  std::string file = root_ + "/file";
  WriteFile(file, "x");
  AddEntry("ata-DISK_S1");
  for (int flag : {0, 1, 2, 3}) {
    SCOPED_TRACE(flag);
    std::string resolved = "untouched";
    std::string name = (flag == 2 ? std::string("S1") : file) + std::string(1, '\0') + "x";
    EXPECT_FALSE(fs::ResolveTarget(name, flag, resolved, by_id_, rescan_, 0));
    EXPECT_EQ("untouched", resolved);
  }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(FsFileTest, SizeOfFifoAnswersAtOnce) {
  std::string fifo = root_ + "/fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
  auto size = std::async(std::launch::async, [&] { return fs::GetFileSize(fifo); });
  if (size.wait_for(kHangBound) != std::future_status::ready) {
    // Free the blocked open so the test can end.
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
    FAIL() << "size query of a FIFO blocked";
  }
  EXPECT_EQ(-1, size.get());
}

class FsReadHelperTest : public FsFileTest {
 protected:
  static constexpr size_t kBlock = 100;

  bs::FileSeqReader* OpenReader(const std::string& content) {
    std::string file = root_ + "/src";
    WriteFile(file, content);
    bs::FileSeqReader* reader = nullptr;
    bs::BsFileSystem file_system;
    EXPECT_TRUE(file_system.MakeSeqReader(file, reader).Ok());
    return reader;
  }

  // Drains the queue; the status that ended it goes to *end.
  static std::vector<fs::LocalReadDataInfo> Drain(bs::BsChannelQueue<fs::LocalReadDataInfo>& q, bs::BsStatus* end) {
    std::vector<fs::LocalReadDataInfo> out;
    fs::LocalReadDataInfo info;
    for (;;) {
      bs::BsStatus s = q.Get(info);
      if (s.Failure()) {
        *end = s;
        return out;
      }
      out.push_back(info);
    }
  }

  static std::string Blocks() {
    std::string content;
    for (char c = 'a'; c < 'a' + 8; ++c) content.append(kBlock, c);
    return content;
  }
};

TEST_F(FsReadHelperTest, BitmapWalkReadsSetBitsAndSkipsClearOnes) {
  std::unique_ptr<bs::FileSeqReader> reader(OpenReader(Blocks()));
  ASSERT_TRUE(reader);
  bs::BsChannelQueue<fs::LocalReadDataInfo> q(64);
  fs::doSyncReadData3(reader.get(), kBlock, "05", &q);
  bs::BsStatus end;
  std::vector<fs::LocalReadDataInfo> got = Drain(q, &end);
  EXPECT_EQ(bs::BsStatusIOF, end);
  ASSERT_EQ(8u, got.size());
  EXPECT_FALSE(got[0].is_zero);
  EXPECT_EQ(std::string(kBlock, 'a'), got[0].data);
  EXPECT_TRUE(got[1].is_zero);
  EXPECT_TRUE(got[1].data.empty());
  EXPECT_FALSE(got[2].is_zero);
  EXPECT_EQ(std::string(kBlock, 'c'), got[2].data);  // the skip moved past block 1
  for (size_t i = 3; i < 8; ++i) {
    EXPECT_TRUE(got[i].is_zero) << i;
    EXPECT_TRUE(got[i].data.empty()) << i;
  }
}

TEST_F(FsReadHelperTest, BitmapThatDecodesToNothingFailsTheQueue) {
  for (const char* bitmap : {"", "zz"}) {
    SCOPED_TRACE(bitmap);
    std::unique_ptr<bs::FileSeqReader> reader(OpenReader(Blocks()));
    ASSERT_TRUE(reader);
    bs::BsChannelQueue<fs::LocalReadDataInfo> q(64);
    fs::doSyncReadData3(reader.get(), kBlock, bitmap, &q);
    bs::BsStatus end;
    EXPECT_TRUE(Drain(q, &end).empty());
    EXPECT_EQ(BS_ERROR_PARAM, end.ErrorCode());
  }
}

TEST_F(FsReadHelperTest, SequentialReadQueuesEveryBlockThenEndOfData) {
  std::string content = Blocks() + "tail";
  std::unique_ptr<bs::FileSeqReader> reader(OpenReader(content));
  ASSERT_TRUE(reader);
  bs::BsChannelQueue<fs::LocalReadDataInfo> q(64);
  fs::doSyncReadData2(reader.get(), kBlock, &q);
  bs::BsStatus end;
  std::vector<fs::LocalReadDataInfo> got = Drain(q, &end);
  EXPECT_EQ(bs::BsStatusIOF, end);
  std::string joined;
  for (const auto& r : got) {
    EXPECT_FALSE(r.is_zero);
    joined += r.data;
  }
  EXPECT_EQ(9u, got.size());
  EXPECT_EQ(content, joined);
}

}  // namespace
