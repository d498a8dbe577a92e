// Both store formats against damaged files: every file of a set of small
// versions is cut at many lengths and has bits flipped at many places, and
// each version is read back. A read may fail, but cleanly: no crash (the
// suite also runs under the sanitizers), no slice longer than a slice, and
// no cut file read as a whole version.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log/bl_log.h"
#include "platform/log/bl_log_manager.h"
#include "platform/sync/bl_singleton.h"
#include "store/bitmap_file.h"
#include "store/file_def.h"
#include "store/fs_file_flag.h"
#include "store/store_test_util.h"
#include "support/test_files.h"
#include "support/test_temp_dir.h"

namespace {

using test_files::ReadFile;
using store_test::Compressible;
using store_test::Got;
using store_test::Random;
using store_test::Slice;

constexpr int kSlice = 4096;
constexpr int kLzo = fs::FS_FILE_FLAG_COMPRESS_LZO1X_1;
constexpr int kV2 = fs::FS_FILE_FLAG_BACKUP_V2;

// The positions of a file of `size` bytes to cut at or flip: every one of a
// small file (headers, records, indexes), 16 spread over a larger one, and
// the last.
std::vector<size_t> Positions(size_t size) {
  std::vector<size_t> at;
  size_t step = size <= 400 ? 1 : size / 16;
  for (size_t i = 0; i < size; i += step) at.push_back(i);
  if (size > 0 && at.back() != size - 1) at.push_back(size - 1);
  return at;
}

void Overwrite(const std::string& path, size_t offset, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << path;
  ssize_t n = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  close(fd);
  ASSERT_EQ(n, static_cast<ssize_t>(bytes.size())) << path;
}

class StoreMutationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    // Thousands of opens would each log a line.
    log_level_ = Logs().GetOutputLevel();
    Logs().SetOutputLevel(bl::BL_LOG_ERROR + 1);
  }
  void TearDown() override { Logs().SetOutputLevel(log_level_); }

  static bl::BlLogManager& Logs() { return bl::BlSingleton<bl::BlLogManager>::Instance(); }

  fs::TransmitFileInfo Info(int data_type, int flag, int64_t ts) const {
    return store_test::VersionInfo(dir_.path(), "f", kSlice, data_type, flag, ts);
  }

  TestTempDir dir_{"storemut"};
  int log_level_ = 0;
};

// One version to read back, the files it reads, and what a clean read
// gives.
struct Version {
  std::function<bs::BsStatus(std::vector<std::string>*)> read;
  std::vector<std::string> files;
  bool exact_slices;  // every slice is a whole one
  std::vector<std::string> original;
};

// A bitmap read over info.hex_bitmap_ts_list.
Version BitmapVersion(const fs::TransmitFileInfo& info, const std::vector<std::string>& files) {
  return {[info](std::vector<std::string>* out) {
            std::vector<Got> got;
            bs::BsStatus s = store_test::ReadBitmap(info, &got);
            for (const Got& g : got) out->push_back(g.data);
            return s;
          },
          files, true, {}};
}

// After each mutation of each file, reads the versions that read it and
// checks the invariants; a cut file must keep some version from reading
// whole.
void Mutate(std::vector<Version>& versions) {
  std::vector<std::string> files;
  for (Version& v : versions) {
    ASSERT_TRUE(v.read(&v.original).Ok());
    ASSERT_FALSE(v.original.empty());
    for (const std::string& f : v.files) {
      if (std::find(files.begin(), files.end(), f) == files.end()) files.push_back(f);
    }
  }
  for (const std::string& file : files) {
    const std::string pristine = ReadFile(file);
    ASSERT_FALSE(pristine.empty()) << file;
    auto check = [&](const std::string& what, bool cut) {
      bool all_whole = true;
      for (const Version& v : versions) {
        if (std::find(v.files.begin(), v.files.end(), file) == v.files.end()) continue;
        std::vector<std::string> got;
        bs::BsStatus s = v.read(&got);
        // A flipped header may name another valid slice size: the slices
        // must still all be whole ones of a single size.
        for (const std::string& slice : got) {
          if (v.exact_slices) {
            ASSERT_EQ(slice.size(), got[0].size()) << what;
            ASSERT_LE(slice.size(), static_cast<size_t>(fs::kMaxSliceSize)) << what;
          } else {
            ASSERT_LE(slice.size(), static_cast<size_t>(kSlice)) << what;
          }
        }
        if (s.Failure() || got != v.original) all_whole = false;
      }
      if (cut) {
        ASSERT_FALSE(all_whole) << what << " went unnoticed";
      }
    };
    // Changed in place: rewriting whole files would make the file system
    // flush each one on close.
    for (size_t len : Positions(pristine.size())) {
      ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(len)), 0);
      check(file + " cut at " + std::to_string(len), true);
      Overwrite(file, len, pristine.substr(len));
    }
    for (size_t at : Positions(pristine.size())) {
      Overwrite(file, at, std::string(1, static_cast<char>(pristine[at] ^ (1 << (at % 8)))));
      check(file + " flipped at " + std::to_string(at), false);
      Overwrite(file, at, pristine.substr(at, 1));
    }
    ASSERT_EQ(ReadFile(file), pristine);
  }
}

TEST_F(StoreMutationTest, VersionedStore) {
  const int64_t full = 100, packed = 200, diff = 300;
  // No zero slice last: a hole at the end could be cut unnoticed.
  const std::vector<Slice> raw = {{Random(kSlice, 1)}, {Compressible(kSlice, 2)}, {"", true},
                                  {Random(kSlice, 3)}, {Random(1000, 4)}};
  const std::vector<Slice> lzo = {{Compressible(kSlice, 5)}, {Random(kSlice, 6)}, {"", true},
                                  {Compressible(kSlice, 7)}, {Random(700, 8)}};
  ASSERT_TRUE(store_test::WriteVersion(Info(fs::FS_BACKUP_FULL, 0, full), raw).Ok());
  ASSERT_TRUE(store_test::WriteVersion(Info(fs::FS_BACKUP_FULL, kLzo, packed), lzo).Ok());

  // Version 300 takes slices 0 and 3 over from 100 and stores the others.
  fs::TransmitFileInfo diff_info = Info(fs::FS_BACKUP_DIFF, 0, diff);
  diff_info.compare_timestamp = full;
  {
    fs::FileWriter writer;
    ASSERT_TRUE(writer.Init(diff_info).Ok());
    fs::MetaDatas metas;
    while (writer.GetMetaData(metas).Ok()) {
    }
    ASSERT_EQ(metas.size(), raw.size());
    for (size_t i = 0; i < metas.size(); ++i) {
      if (i == 0 || i == 3) {
        ASSERT_TRUE(writer.WriteMeta(metas[i]).Ok());
        continue;
      }
      std::string data = Random(i == 4 ? 900 : kSlice, 50 + static_cast<uint32_t>(i));
      fs::MetaData meta;
      meta.hash = store_test::HashOf(data);
      ASSERT_TRUE(writer.WriteData(meta, data, false).Ok());
    }
    ASSERT_TRUE(writer.Close().Ok());
  }

  std::vector<Version> versions;
  for (const fs::TransmitFileInfo& info :
       {Info(fs::FS_BACKUP_FULL, 0, full), Info(fs::FS_BACKUP_FULL, kLzo, packed), diff_info}) {
    std::vector<std::string> files = {info.GetMetaPath(info.timestamp), info.GetDataPath(info.timestamp)};
    if (info.timestamp == diff) files.push_back(info.GetDataPath(full));
    versions.push_back(
        {[info](std::vector<std::string>* out) { return store_test::ReadVersion(info, out); }, files, false, {}});
  }
  Mutate(versions);
}

TEST_F(StoreMutationTest, BitmapStore) {
  // Bits 0, 2, 3 and 5 ("2d"); compressible and random slices mixed.
  const std::vector<std::pair<size_t, std::string>> slices = {{0, Compressible(kSlice, 1)},
                                                              {2 * kSlice, Random(kSlice, 2)},
                                                              {3 * kSlice, Compressible(kSlice, 3)},
                                                              {5 * kSlice, Random(kSlice, 4)}};
  const std::vector<int> flags = {0, kLzo, kV2, kV2 | kLzo};
  std::vector<Version> versions;
  std::vector<std::string> across_files;
  for (size_t i = 0; i < flags.size(); ++i) {
    const int64_t ts = 10 + static_cast<int64_t>(i);
    fs::TransmitFileInfo info = Info(fs::FS_BACKUP_FULL, flags[i], ts);
    ASSERT_TRUE(store_test::WriteBitmapVersion(info, "2d", slices).Ok());
    std::string data = dir_.path() + "/store/" + std::to_string(ts) + "/f";
    std::vector<std::string> files = {data, data + ".meta"};
    if ((flags[i] & kLzo) != 0) files.push_back(data + ".lzo");
    if (ts == 11 || ts == 12) across_files.insert(across_files.end(), files.begin(), files.end());
    info.hex_bitmap_ts_list = {ts};
    versions.push_back(BitmapVersion(info, files));
  }
  // A read across three versions of differing layouts, newest last.
  ASSERT_TRUE(store_test::WriteBitmapVersion(Info(fs::FS_BACKUP_FULL, kV2 | kLzo, 20), "0c",
                                             {{2 * kSlice, Random(kSlice, 5)}, {3 * kSlice, Random(kSlice, 6)}})
                  .Ok());
  for (const char* name : {"f", "f.meta", "f.lzo"}) across_files.push_back(dir_.path() + "/store/20/" + name);
  fs::TransmitFileInfo across = Info(fs::FS_BACKUP_FULL, 0, 0);
  across.hex_bitmap_ts_list = {11, 12, 20};
  versions.push_back(BitmapVersion(across, across_files));
  Mutate(versions);
}

}  // namespace
