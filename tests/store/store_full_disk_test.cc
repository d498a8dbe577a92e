// Both stores writing onto a full file system: a 64 KiB tmpfs in a private
// mount namespace. What the stream buffers hold reaches the disk only at
// the close, so the close is where the failure must be told.

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/bs_error_code.h"
#include "foundation/bs_file_system.h"
#include "store/bitmap_file.h"
#include "store/file_writer.h"
#include "store/fs_file_flag.h"
#include "store/store_test_util.h"
#include "support/test_temp_dir.h"

namespace {

using store_test::Random;

constexpr int kSlice = 32768;
constexpr int kLzo = fs::FS_FILE_FLAG_COMPRESS_LZO1X_1;
constexpr int kV2 = fs::FS_FILE_FLAG_BACKUP_V2;

// Runs `body` in a child with a private mount namespace and a 64 KiB tmpfs
// at `mnt`; the child's exit code is the body's (77 = cannot set up).
int RunOnTinyTmpfs(const std::string& mnt, int (*body)(const std::string&)) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0) _exit(77);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) _exit(77);
    _exit(body(mnt));
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

fs::TransmitFileInfo Info(const std::string& mnt, int flag) {
  fs::TransmitFileInfo info;
  info.local_base_path = mnt + "/store";
  info.file_name = "f";
  info.slice_size = kSlice;
  info.flag = flag;
  info.timestamp = 42;
  return info;
}

void Empty(const std::string& mnt) {
  std::error_code ec;
  std::filesystem::remove_all(mnt + "/store", ec);
  std::filesystem::remove_all(mnt + "/fill", ec);
}

// Four slices: twice what the file system holds, all within the buffers.
const std::vector<std::string>& Slices() {
  static const std::vector<std::string> slices = {Random(kSlice, 1), Random(kSlice, 2), Random(kSlice, 3),
                                                  Random(kSlice, 4)};
  return slices;
}

int FullDiskBody(const std::string& mnt) {
  // Versioned store: every WriteData is buffered, the close fails.
  for (int flag : {0, kLzo}) {
    fs::FileWriter writer;
    if (writer.Init(Info(mnt, flag)).Failure()) return 1;
    for (const std::string& data : Slices()) {
      fs::MetaData meta;
      meta.hash = store_test::HashOf(data);
      if (writer.WriteData(meta, data, false).Failure()) return 2;
    }
    if (writer.Close().ErrorCode() != BS_ERROR_ENOSPC) return 3;
    Empty(mnt);
  }

  // Bitmap store: V2 streams are buffered like the above; V1 writes at
  // offsets, unbuffered, so its Write fails at once.
  for (int flag : {kV2, kV2 | kLzo, 0}) {
    fs::BitmapBackupWriter* made = nullptr;
    if (fs::BitmapBackupMaker::MakeWriter(Info(mnt, flag), made).Failure()) return 4;
    std::unique_ptr<fs::BitmapBackupWriter> writer(made);
    bs::BsStatus s;
    for (size_t i = 0; i < Slices().size() && s.Ok(); ++i) s = writer->Write(i * kSlice, Slices()[i]);
    bs::BsStatus closed = writer->Close();
    if (made->Version() == 2 && (s.Failure() || closed.ErrorCode() != BS_ERROR_ENOSPC)) return 5;
    if (made->Version() == 1 && s.ErrorCode() != BS_ERROR_ENOSPC) return 6;
    Empty(mnt);
  }

  // The meta file of a bitmap version: its few bytes fail at the close.
  bs::BsFileSystem file_system;
  file_system.WriteAll(mnt + "/fill", std::string(64 * 1024, 'f'));  // fills it, whatever it reports
  if (fs::BitmapBackupMaker::WriteMeta(Info(mnt, 0), "0f").ErrorCode() != BS_ERROR_ENOSPC) return 7;
  return 0;
}

TEST(StoreFullDiskTest, FailureIsToldByTheClose) {
  TestTempDir dir("storefull");
  ASSERT_FALSE(dir.path().empty());
  int rc = RunOnTinyTmpfs(dir.path(), FullDiskBody);
  if (rc == 77) GTEST_SKIP() << "no private mount namespace or tmpfs here";
  EXPECT_EQ(rc, 0) << "step that failed";
}

}  // namespace
