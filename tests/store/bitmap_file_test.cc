// The bitmap slice store on plain files in a scratch directory: both
// layouts byte for byte, with and without compression, version precedence
// across several versions, refused meta files, and damaged files.

#include "store/bitmap_file.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/bs_compress.h"
#include "foundation/bs_error_code.h"
#include "store/bitmap_file_v1.h"
#include "store/bitmap_file_v2.h"
#include "store/fs_file_flag.h"
#include "store/store_test_util.h"
#include "support/test_files.h"
#include "support/test_temp_dir.h"

namespace {

using test_files::ReadFile;
using test_files::WriteFile;
using store_test::Compressible;
using store_test::Got;
using store_test::Header;
using store_test::Le32;
using store_test::Le64;
using store_test::Lzo;
using store_test::Random;
using store_test::ReadBitmap;
using store_test::WriteBitmapVersion;

constexpr int kSlice = 4096;
constexpr int64_t kTs = 1700000000000;
constexpr int kLzo = fs::FS_FILE_FLAG_COMPRESS_LZO1X_1;
constexpr int kV2 = fs::FS_FILE_FLAG_BACKUP_V2;

class BitmapFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  fs::TransmitFileInfo Info(int flag, int64_t ts = kTs) const {
    fs::TransmitFileInfo info;
    info.local_base_path = dir_.path() + "/bitmap";
    info.file_name = "vol";
    info.slice_size = kSlice;
    info.data_type = fs::FS_BACKUP_FULL;
    info.flag = flag;
    info.timestamp = ts;
    return info;
  }
  std::string Dir(int64_t ts) const { return dir_.path() + "/bitmap/" + std::to_string(ts); }
  std::string DataPath(int64_t ts) const { return Dir(ts) + "/vol"; }

  // A reader over `list` of this fixture's versions.
  bs::BsStatus Read(const std::vector<int64_t>& list, std::vector<Got>* out) const {
    fs::TransmitFileInfo info = Info(0);
    info.hex_bitmap_ts_list = list;
    return ReadBitmap(info, out);
  }

  TestTempDir dir_{"bitmapfile"};
};

// ---- golden bytes --------------------------------------------------------

TEST_F(BitmapFileTest, GoldenLayouts) {
  // Bits 0 and 3 ("09"): slice 0 shrinks under LZO, slice 3 does not.
  const std::string s0 = Compressible(kSlice, 1), s3 = Random(kSlice, 2);
  const std::string p0 = Lzo(s0);
  ASSERT_LT(p0.size(), static_cast<size_t>(kSlice));
  const std::string hole(2 * kSlice, '\0');
  struct Case {
    const char* name;
    int flag;
    std::string data_file;
    std::string index;  // "-" when there must be none
  };
  const std::vector<Case> cases = {
      {"V1 raw", 0, s0 + hole + s3, "-"},
      {"V2 raw", kV2, s0 + s3, "-"},
      {"V1 compressed", kLzo, p0 + std::string(3 * kSlice - p0.size(), '\0') + s3,
       Le32(static_cast<uint32_t>(p0.size())) + std::string(8, '\0') + Le32(kSlice)},
      {"V2 compressed", kV2 | kLzo, p0 + s3,
       Le64(0) + Le32(static_cast<uint32_t>(p0.size())) + Le32(0) + Le64(p0.size()) + Le32(kSlice) + Le32(0)},
  };
  int64_t ts = kTs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::TransmitFileInfo info = Info(c.flag, ++ts);
    ASSERT_TRUE(WriteBitmapVersion(info, "09", {{0, s0}, {3 * kSlice, s3}}).Ok());
    const uint32_t version = (c.flag & kV2) != 0 ? 2 : 1;
    const uint32_t compress = (c.flag & kLzo) != 0 ? 2 : 0;
    EXPECT_EQ(ReadFile(DataPath(ts) + ".meta"), Header(version, fs::FS_BACKUP_FULL, compress, kSlice, ts) + "09");
    EXPECT_EQ(ReadFile(DataPath(ts)), c.data_file);
    if (c.index == "-") {
      EXPECT_NE(access((DataPath(ts) + ".lzo").c_str(), F_OK), 0);
    } else {
      EXPECT_EQ(ReadFile(DataPath(ts) + ".lzo"), c.index);
    }
    std::vector<Got> got;
    ASSERT_TRUE(Read({ts}, &got).Ok());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].offset, 0);
    EXPECT_EQ(got[0].data, s0);
    EXPECT_EQ(got[1].offset, 3 * kSlice);
    EXPECT_EQ(got[1].data, s3);
  }
}

TEST_F(BitmapFileTest, V1RawLeavesAHoleBetweenSlices) {
  fs::TransmitFileInfo info = Info(0);
  ASSERT_TRUE(WriteBitmapVersion(info, "09", {{0, Random(kSlice, 1)}, {3 * kSlice, Random(kSlice, 2)}}).Ok());
  struct stat st;
  ASSERT_EQ(stat(DataPath(kTs).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4 * kSlice);
  EXPECT_LE(st.st_blocks * 512, 3 * kSlice);
}

TEST_F(BitmapFileTest, LastListedVersionWinsAndV2KeepsItsRank) {
  const int64_t a = kTs, b = kTs + 1;
  const std::string a0 = Random(kSlice, 10), a1 = Random(kSlice, 11), a2 = Random(kSlice, 12);
  const std::string b1 = Random(kSlice, 21);
  for (int a_flag : {kV2, kV2 | kLzo}) {
    for (int b_flag : {0, kLzo, kV2}) {
      SCOPED_TRACE(testing::Message() << "A flag " << a_flag << ", B flag " << b_flag);
      ASSERT_TRUE(WriteBitmapVersion(Info(a_flag, a), "07", {{0, a0}, {kSlice, a1}, {2 * kSlice, a2}}).Ok());
      ASSERT_TRUE(WriteBitmapVersion(Info(b_flag, b), "02", {{kSlice, b1}}).Ok());
      std::vector<Got> got;
      ASSERT_TRUE(Read({a, b}, &got).Ok());
      ASSERT_EQ(got.size(), 3u);
      EXPECT_EQ(got[0].data, a0);
      EXPECT_EQ(got[1].data, b1);
      EXPECT_EQ(got[2].data, a2) << "A's third stored slice";
      EXPECT_EQ(got[2].offset, 2 * kSlice);

      // Listed the other way round, A supplies every position.
      got.clear();
      ASSERT_TRUE(Read({b, a}, &got).Ok());
      ASSERT_EQ(got.size(), 3u);
      EXPECT_EQ(got[1].data, a1);
    }
  }
}

TEST_F(BitmapFileTest, MissingVersionsAreSkipped) {
  const std::string s = Random(kSlice, 5);
  ASSERT_TRUE(WriteBitmapVersion(Info(0, kTs), "01", {{0, s}}).Ok());
  ASSERT_EQ(mkdir(Dir(kTs + 2).c_str(), 0755), 0);  // a directory without a meta file
  std::vector<Got> got;
  ASSERT_TRUE(Read({kTs - 1, kTs, kTs + 2}, &got).Ok());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, s);

  got.clear();
  EXPECT_TRUE(Read({kTs + 9}, &got).Ok()) << "no version found: nothing to read";
  EXPECT_TRUE(got.empty());
}

TEST_F(BitmapFileTest, BitsClearInEveryVersionYieldNothing) {
  const std::string s = Random(kSlice, 6);
  ASSERT_TRUE(WriteBitmapVersion(Info(kV2), "000080", {{23 * kSlice, s}}).Ok());
  std::vector<Got> got;
  ASSERT_TRUE(Read({kTs}, &got).Ok());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].offset, 23 * kSlice);
  EXPECT_EQ(got[0].data, s);
}

TEST_F(BitmapFileTest, WriteTakesExactlyOneSlice) {
  for (int flag : {0, kV2, kLzo, kV2 | kLzo}) {
    SCOPED_TRACE(flag);
    fs::TransmitFileInfo info = Info(flag);
    fs::BitmapBackupWriter* made = nullptr;
    ASSERT_TRUE(fs::BitmapBackupMaker::MakeWriter(info, made).Ok());
    std::unique_ptr<fs::BitmapBackupWriter> writer(made);
    EXPECT_EQ(writer->Version(), (flag & kV2) != 0 ? 2u : 1u);
    bs::BsStatus s = writer->Write(0, std::string(4095, 'x'));
    EXPECT_EQ(s.ErrorCode(), BS_ERROR_IO_FAILED);
    EXPECT_EQ(s.ErrorDesc(), "input len(4095) is abnormal.");
    EXPECT_TRUE(writer->Truncate(12345).Ok());
    EXPECT_TRUE(writer->Close().Ok());
    EXPECT_EQ(ReadFile(DataPath(kTs)), "");
  }
}

TEST_F(BitmapFileTest, MetaFileMayBeWrittenFirst) {
  fs::TransmitFileInfo info = Info(kV2);
  ASSERT_TRUE(fs::BitmapBackupMaker::WriteMeta(info, "01").Ok());
  const std::string s = Random(kSlice, 3);
  fs::BitmapBackupWriter* made = nullptr;
  ASSERT_TRUE(fs::BitmapBackupMaker::MakeWriter(info, made).Ok());
  std::unique_ptr<fs::BitmapBackupWriter> writer(made);
  ASSERT_TRUE(writer->Write(0, s).Ok());
  ASSERT_TRUE(writer->Close().Ok());
  std::vector<Got> got;
  ASSERT_TRUE(Read({kTs}, &got).Ok());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, s);
}

// ---- refused meta files and parameters -----------------------------------

TEST_F(BitmapFileTest, RefusedMetaFiles) {
  ASSERT_TRUE(WriteBitmapVersion(Info(0, kTs), "01", {{0, Random(kSlice, 1)}}).Ok());
  ASSERT_TRUE(WriteBitmapVersion(Info(0, kTs + 1), "01", {{0, Random(kSlice, 1)}}).Ok());
  const std::string meta = DataPath(kTs + 1) + ".meta";
  const std::string good = Header(1, 2, 0, kSlice, kTs + 1);
  const std::string abnormal = "meta file's header is abnormal.";
  struct Case {
    const char* name;
    std::string content;
    int code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"20 bytes", good.substr(0, 20), BS_ERROR_PARAM, abnormal},
      {"empty", "", BS_ERROR_PARAM, abnormal},
      {"bad magic", "\x01\x02\x03\x04" + good.substr(4) + "01", BS_ERROR_PARAM, abnormal},
      {"compress value 3", Header(1, 2, 3, kSlice, kTs) + "01", BS_ERROR_PARAM, abnormal},
      {"compress value 1, never written", Header(1, 2, 1, kSlice, kTs) + "01", BS_ERROR_PARAM, abnormal},
      {"version 0", Header(0, 2, 0, kSlice, kTs) + "01", BS_ERROR_PARAM, abnormal},
      {"version 3", Header(3, 2, 0, kSlice, kTs) + "01", BS_ERROR_PARAM, abnormal},
      {"slice size 0", Header(1, 2, 0, 0, kTs) + "01", BS_ERROR_PARAM, abnormal},
      {"slice size above the bound", Header(1, 2, 0, fs::kMaxSliceSize + 1, kTs) + "01", BS_ERROR_PARAM, abnormal},
      {"slice size read as negative", Header(1, 2, 0, 0x80000000u, kTs) + "01", BS_ERROR_PARAM, abnormal},
      {"no bitmap", good, BS_ERROR_PARAM, "invalid hex string."},
      {"not hex", good + "zz", BS_ERROR_PARAM, "invalid hex string."},
      {"slice size of another version", Header(1, 2, 0, 8192, kTs) + "01", BS_ERROR_PARAM,
       "slice size(8192) of " + meta + " differs from the other versions' (4096)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(meta, c.content);
    fs::TransmitFileInfo info = Info(0);
    info.hex_bitmap_ts_list = {kTs, kTs + 1};
    fs::BitmapBackupReader* reader = reinterpret_cast<fs::BitmapBackupReader*>(1);
    bs::BsStatus s = fs::BitmapBackupMaker::MakerReader(info, reader);
    EXPECT_EQ(reader, nullptr);
    EXPECT_EQ(s.ErrorCode(), c.code);
    EXPECT_EQ(s.ErrorDesc(), c.text);
  }
  // The data type and timestamp of the header are not checked.
  WriteFile(meta, Header(1, 9, 0, kSlice, 5) + "01");
  std::vector<Got> got;
  EXPECT_TRUE(Read({kTs, kTs + 1}, &got).Ok());
}

TEST_F(BitmapFileTest, RefusedWriterParameters) {
  struct Case {
    int slice_size;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{{0, "invalid slice size(0)"},
                                         {-4096, "invalid slice size(-4096)"},
                                         {fs::kMaxSliceSize + 1, "invalid slice size(67108865)"}}) {
    for (int flag : {0, kV2}) {
      fs::TransmitFileInfo info = Info(flag);
      info.slice_size = c.slice_size;
      fs::BitmapBackupWriter* writer = reinterpret_cast<fs::BitmapBackupWriter*>(1);
      bs::BsStatus s = fs::BitmapBackupMaker::MakeWriter(info, writer);
      EXPECT_EQ(writer, nullptr);
      EXPECT_EQ(s.ErrorCode(), BS_ERROR_PARAM);
      EXPECT_EQ(s.ErrorDesc(), c.text);
      s = fs::BitmapBackupMaker::WriteMeta(info, "01");
      EXPECT_EQ(s.ErrorDesc(), c.text);
    }
  }
  fs::BitmapBackupWriterV1 v1;
  fs::MakeBitmapWriterParam param;
  param.base_path = dir_.path();
  param.fname = "x";
  param.slice_size = kSlice;
  param.compress_type = fs::DATA_SET_COMPRESS_SNAPPY;
  bs::BsStatus s = v1.Init(param);
  EXPECT_EQ(s.ErrorCode(), BS_ERROR_PARAM);
  EXPECT_EQ(s.ErrorDesc(), "compress type(1) is not support.");
}

// ---- damage --------------------------------------------------------------

TEST_F(BitmapFileTest, DamagedFilesFailCleanly) {
  const std::string s0 = Compressible(kSlice, 1), s1 = Random(kSlice, 2);
  const std::string p0 = Lzo(s0);
  const std::string empty_or_beyond = "seek offset(%lu) is empty or len(%u) beyond slice size.";
  auto text = [](const char* format, unsigned long at, unsigned len) {
    char buf[128];
    snprintf(buf, sizeof(buf), format, at, len);
    return std::string(buf);
  };
  const std::string small;
  struct Case {
    const char* name;
    int flag;
    const char* file;  // "" data, ".lzo" index
    // Changes the pristine file's bytes.
    std::string (*mutate)(const std::string&, const std::string& p0, const std::string& small);
    size_t good_slices;
    int code;          // 0: any failure
    std::string text;  // empty: not compared
  };
  const std::vector<Case> cases = {
      {"V1 raw data cut", 0, "", [](const std::string& f, const std::string&, const std::string&) {
         return f.substr(0, f.size() - 1);
       }, 1, BS_ERROR_PARAM, ""},
      {"V2 raw data cut", kV2, "", [](const std::string& f, const std::string&, const std::string&) {
         return f.substr(0, kSlice + 10);
       }, 1, BS_ERROR_PARAM, ""},
      {"V1 index entry partly there", kLzo, ".lzo", [](const std::string& f, const std::string&, const std::string&) {
         return f.substr(0, 6);
       }, 1, BS_ERROR_PARAM, text(empty_or_beyond.c_str(), 4, 0)},
      {"V1 index entry missing", kLzo, ".lzo", [](const std::string& f, const std::string&, const std::string&) {
         return f.substr(0, 4);
       }, 1, BS_ERROR_PARAM, text(empty_or_beyond.c_str(), 4, 0)},
      {"V1 index length beyond a slice", kLzo, ".lzo", [](const std::string& f, const std::string&,
                                                           const std::string&) {
         return f.substr(0, 4) + Le32(0xffffffffu);
       }, 1, BS_ERROR_PARAM, text(empty_or_beyond.c_str(), 4, 0xffffffffu)},
      {"V1 compressed data cut", kLzo, "", [](const std::string&, const std::string& p, const std::string&) {
         return p.substr(0, p.size() - 1);
       }, 0, BS_ERROR_PARAM, ""},
      {"V2 index record partly there", kV2 | kLzo, ".lzo", [](const std::string& f, const std::string&,
                                                               const std::string&) {
         return f.substr(0, 31);
       }, 1, BS_ERROR_PARAM, text(empty_or_beyond.c_str(), 16, 0)},
      {"V2 index record missing", kV2 | kLzo, ".lzo", [](const std::string& f, const std::string&,
                                                          const std::string&) {
         return f.substr(0, 16);
       }, 1, BS_ERROR_PARAM, text(empty_or_beyond.c_str(), 16, 0)},
      {"V2 negative offset", kV2 | kLzo, ".lzo", [](const std::string& f, const std::string&, const std::string&) {
         return f.substr(0, 16) + Le64(0x8000000000000000ull) + f.substr(24);
       }, 1, BS_ERROR_PARAM, ""},
      {"V2 offset beyond the data", kV2 | kLzo, ".lzo", [](const std::string& f, const std::string&,
                                                            const std::string&) {
         return f.substr(0, 16) + Le64(1ull << 40) + f.substr(24);
       }, 1, BS_ERROR_PARAM, ""},
      {"V2 compressed bytes damaged", kV2 | kLzo, "", [](const std::string& f, const std::string& p,
                                                         const std::string&) {
         return std::string(p.size(), '\xff') + f.substr(p.size());
       }, 0, 0, ""},
  };
  int64_t ts = kTs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++ts;
    ASSERT_TRUE(WriteBitmapVersion(Info(c.flag, ts), "03", {{0, s0}, {kSlice, s1}}).Ok());
    const std::string path = DataPath(ts) + c.file;
    WriteFile(path, c.mutate(ReadFile(path), p0, small));
    std::vector<Got> got;
    bs::BsStatus s = Read({ts}, &got);
    EXPECT_TRUE(s.Failure());
    if (c.code != 0) {
      EXPECT_EQ(s.ErrorCode(), c.code) << s.ErrorDesc();
    }
    if (!c.text.empty()) {
      EXPECT_EQ(s.ErrorDesc(), c.text);
    }
    EXPECT_EQ(got.size(), c.good_slices);
    for (const Got& g : got) EXPECT_EQ(g.data.size(), static_cast<size_t>(kSlice));
  }
}

TEST_F(BitmapFileTest, SliceThatDecompressesShortIsDamage) {
  // A whole LZO stream of 100 bytes where a slice must lie.
  const std::string small = Lzo(std::string(100, 'q'));
  for (int flag : {kLzo, kV2 | kLzo}) {
    SCOPED_TRACE(flag);
    const int64_t ts = kTs + flag;
    ASSERT_TRUE(WriteBitmapVersion(Info(flag, ts), "01", {{0, Compressible(kSlice, 1)}}).Ok());
    WriteFile(DataPath(ts), small);
    const uint32_t len = static_cast<uint32_t>(small.size());
    WriteFile(DataPath(ts) + ".lzo", (flag & kV2) != 0 ? Le64(0) + Le32(len) + Le32(0) : Le32(len));
    std::vector<Got> got;
    bs::BsStatus s = Read({ts}, &got);
    EXPECT_EQ(s.ErrorCode(), BS_ERROR_PARAM);
    EXPECT_EQ(s.ErrorDesc(), "slice at offset(0) of " + DataPath(ts) + " uncompressed to 100 bytes, not 4096.");
    EXPECT_TRUE(got.empty());
  }
}

}  // namespace
