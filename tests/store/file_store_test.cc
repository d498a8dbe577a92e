// The versioned file store on plain files in a scratch directory: the bytes
// on disk of each kind of slice, reading them back, the compared-version
// rule of data type 3, the headers both sides refuse, and damaged files.

#include "store/file_reader.h"
#include "store/file_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/bs_compress.h"
#include "foundation/bs_error_code.h"
#include "platform/files/bl_directory.h"
#include "store/fs_file_flag.h"
#include "store/store_test_util.h"
#include "support/test_files.h"
#include "support/test_temp_dir.h"

namespace {

using test_files::ReadFile;
using test_files::WriteFile;
using store_test::Compressible;
using store_test::Header;
using store_test::Lzo;
using store_test::Random;
using store_test::ReadVersion;
using store_test::Record;
using store_test::Slice;
using store_test::WriteVersion;

constexpr int kSlice = 131072;
constexpr int64_t kTs = 1700000000123;

class FileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  fs::TransmitFileInfo Info(int data_type, int flag, int64_t ts = kTs) const {
    return store_test::VersionInfo(dir_.path(), "disk.img", kSlice, data_type, flag, ts);
  }

  // A type 2 version `ts` of `count` 16-byte slices.
  void WriteTinyVersion(int64_t ts, int count) {
    fs::TransmitFileInfo info = Info(fs::FS_BACKUP_FULL, 0, ts);
    info.slice_size = 16;
    std::vector<Slice> slices;
    for (int i = 0; i < count; ++i) slices.push_back({Random(16, static_cast<uint32_t>(i))});
    ASSERT_TRUE(WriteVersion(info, slices).Ok());
  }
  // A type 3 version of 16-byte slices compared against `c_ts`.
  fs::TransmitFileInfo TinyDiffInfo(int64_t c_ts) const {
    fs::TransmitFileInfo info = Info(fs::FS_BACKUP_DIFF, 0);
    info.slice_size = 16;
    info.compare_timestamp = c_ts;
    return info;
  }

  TestTempDir dir_{"filestore"};
};

// ---- golden bytes --------------------------------------------------------

TEST_F(FileStoreTest, GoldenVersionsOnDisk) {
  const std::string a = Random(kSlice, 1), b = Random(kSlice, 2), tail = Random(37856, 3);
  // Random bytes, then zeros: LZO keeps little more than the random part.
  const std::string text = Random(4900, 4) + std::string(kSlice - 4900, '\0');
  const std::string packed = Lzo(text);
  ASSERT_LT(packed.size(), 6000u);
  const std::string short_text = Compressible(37856, 5), short_packed = Lzo(short_text);
  const std::string short_raw = Random(1000, 6);
  const std::string zeros(kSlice, '\0');
  const std::string none;

  struct Expected {
    uint64_t offset;
    uint32_t len;
    uint32_t reserve;
  };
  struct Case {
    const char* name;
    int flag;
    std::vector<Slice> slices;
    std::vector<Expected> records;
    std::string data_file;  // the whole data file, holes as zeros
  };
  const std::vector<Case> cases = {
      {"300000 bytes raw", 0, {{a}, {b}, {tail}}, {{0, kSlice, 0}, {131072, kSlice, 0}, {262144, 37856, 0}},
       a + b + tail},
      {"zero slice in the middle is a hole", 0, {{a}, {none, true}, {b}},
       {{0, kSlice, 0}, {131072, kSlice, 0}, {262144, kSlice, 0}}, a + zeros + b},
      {"compressed slice, the next follows its stored length", fs::FS_FILE_FLAG_COMPRESS_LZO1X_1, {{text}, {a}},
       {{0, static_cast<uint32_t>(packed.size()), 0}, {packed.size(), kSlice, 0}}, packed + a},
      {"raw full slice under compression", fs::FS_FILE_FLAG_COMPRESS_LZO1X_1, {{b}}, {{0, kSlice, 0}}, b},
      {"short last slice compressed", fs::FS_FILE_FLAG_COMPRESS_LZO1X_1, {{a}, {short_text}},
       {{0, kSlice, 0}, {131072, static_cast<uint32_t>(short_packed.size()), 0}}, a + short_packed},
      {"short last slice kept raw is marked", fs::FS_FILE_FLAG_COMPRESS_LZO1X_1, {{a}, {short_raw}},
       {{0, kSlice, 0}, {131072, 1000, fs::kMetaReserveRawSlice}}, a + short_raw},
      {"short last slice without compression is not marked", 0, {{short_raw}}, {{0, 1000, 0}}, short_raw},
  };
  int64_t ts = kTs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::TransmitFileInfo info = Info(fs::FS_BACKUP_FULL, c.flag, ++ts);
    ASSERT_TRUE(WriteVersion(info, c.slices).Ok());

    const uint32_t compress = c.flag != 0 ? 2 : 0;
    std::string meta = Header(1, fs::FS_BACKUP_FULL, compress, kSlice, ts);
    for (size_t i = 0; i < c.slices.size(); ++i) {
      const std::string& content = c.slices[i].zero ? zeros : c.slices[i].data;
      meta += Record(content, ts, c.records[i].offset, c.records[i].len, c.records[i].reserve);
    }
    EXPECT_EQ(ReadFile(info.GetMetaPath(ts)), meta);
    EXPECT_EQ(ReadFile(info.GetDataPath(ts)), c.data_file);

    std::vector<std::string> back;
    ASSERT_TRUE(ReadVersion(info, &back).Ok());
    ASSERT_EQ(back.size(), c.slices.size());
    for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i], c.slices[i].zero ? zeros : c.slices[i].data) << i;
  }
}

TEST_F(FileStoreTest, ThreeHundredThousandBytesMakeA152ByteMetaFile) {
  fs::TransmitFileInfo info = Info(fs::FS_BACKUP_FULL, 0);
  ASSERT_TRUE(WriteVersion(info, {{Random(kSlice, 1)}, {Random(kSlice, 2)}, {Random(37856, 3)}}).Ok());
  EXPECT_EQ(ReadFile(info.GetMetaPath(kTs)).size(), 152u);
  EXPECT_EQ(ReadFile(info.GetDataPath(kTs)).size(), 300000u);
  EXPECT_EQ(info.GetMetaPath(kTs), dir_.path() + "/store/1700000000123/disk.img.meta");
}

TEST_F(FileStoreTest, ZeroSliceIsAHoleNeverRead) {
  fs::TransmitFileInfo info = Info(fs::FS_BACKUP_FULL, 0);
  ASSERT_TRUE(WriteVersion(info, {{Random(kSlice, 1)}, {"", true}, {Random(kSlice, 2)}}).Ok());
  struct stat st;
  ASSERT_EQ(stat(info.GetDataPath(kTs).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3 * kSlice);
  EXPECT_LT(st.st_blocks * 512, 3 * kSlice) << "the zero slice takes no space";

  // Readable bytes in the hole would not matter: the reader never reads it.
  fs::FileReader reader;
  ASSERT_TRUE(reader.Init(info).Ok());
  std::string data = "untouched";
  bool is_zero = false;
  ASSERT_TRUE(reader.GetData(data, is_zero).Ok());
  EXPECT_FALSE(is_zero);
  ASSERT_TRUE(reader.GetData(data, is_zero).Ok());
  EXPECT_TRUE(is_zero);
  EXPECT_EQ(data.size(), static_cast<size_t>(kSlice)) << "data left as it was";
}

TEST_F(FileStoreTest, NoneTypeWritesOnlyDataAndReadsInBlocks) {
  fs::TransmitFileInfo info = Info(fs::FS_BACKUP_NONE, 0);
  const std::string a = Random(kSlice, 1), b = Random(5000, 2);
  ASSERT_TRUE(WriteVersion(info, {{a}, {b}}).Ok());
  EXPECT_NE(access(info.GetMetaPath(kTs).c_str(), F_OK), 0);
  EXPECT_EQ(ReadFile(info.GetDataPath(kTs)), a + b);
  std::vector<std::string> back;
  ASSERT_TRUE(ReadVersion(info, &back).Ok());
  EXPECT_EQ(back, (std::vector<std::string>{a, b}));
}

TEST_F(FileStoreTest, FileTypeReadsThePlainFileIn131072ByteBlocks) {
  fs::TransmitFileInfo info = Info(fs::FS_BACKUP_FILE, 0);
  ASSERT_EQ(mkdir(info.local_base_path.c_str(), 0755), 0);
  const std::string plain = Random(300000, 9);
  WriteFile(info.GetFilePath(), plain);
  std::vector<std::string> back;
  ASSERT_TRUE(ReadVersion(info, &back).Ok());
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0], plain.substr(0, 131072));
  EXPECT_EQ(back[1], plain.substr(131072, 131072));
  EXPECT_EQ(back[2], plain.substr(262144));
}

// ---- data type 3 ---------------------------------------------------------

TEST_F(FileStoreTest, DiffTakesOverRecordsOfTheComparedVersion) {
  const int64_t c_ts = kTs - 100;
  fs::TransmitFileInfo c_info = Info(fs::FS_BACKUP_FULL, 0, c_ts);
  const std::string s0 = Random(kSlice, 10), s1 = Random(kSlice, 11), s2 = Random(kSlice, 12);
  ASSERT_TRUE(WriteVersion(c_info, {{s0}, {s1}, {s2}}).Ok());

  fs::TransmitFileInfo info = Info(fs::FS_BACKUP_DIFF, 0);
  info.compare_timestamp = c_ts;
  fs::FileWriter writer;
  ASSERT_TRUE(writer.Init(info).Ok());
  fs::MetaDatas metas;
  bs::BsStatus s;
  while ((s = writer.GetMetaData(metas)).Ok()) {
  }
  ASSERT_EQ(s, bs::BsStatusIOF);
  ASSERT_EQ(metas.size(), 3u);
  EXPECT_EQ(metas[2].offset, 262144u);
  EXPECT_EQ(metas[2].timestamp, static_cast<uint64_t>(c_ts));

  // Slice 1 changed: only it is stored again.
  const std::string n1 = Random(kSlice, 13);
  ASSERT_TRUE(writer.WriteMeta(metas[0]).Ok());
  fs::MetaData changed;
  changed.hash = store_test::HashOf(n1);
  ASSERT_TRUE(writer.WriteData(changed, n1, false).Ok());
  ASSERT_TRUE(writer.WriteMeta(metas[2]).Ok());
  ASSERT_TRUE(writer.Close().Ok());

  EXPECT_EQ(ReadFile(info.GetDataPath(kTs)), n1);
  EXPECT_EQ(ReadFile(info.GetMetaPath(kTs)),
            Header(1, fs::FS_BACKUP_DIFF, 0, kSlice, kTs) + Record(s0, c_ts, 0, kSlice) + Record(n1, kTs, 0, kSlice) +
                Record(s2, c_ts, 262144, kSlice));
  std::vector<std::string> back;
  ASSERT_TRUE(ReadVersion(info, &back).Ok());
  EXPECT_EQ(back, (std::vector<std::string>{s0, n1, s2}));

  // The records point into C's data file: without it the read fails.
  ASSERT_EQ(unlink(c_info.GetDataPath(c_ts).c_str()), 0);
  back.clear();
  EXPECT_EQ(ReadVersion(info, &back).ErrorCode(), BS_ERROR_ENOENT);
}

TEST_F(FileStoreTest, DiffDeliversRecordsAThousandAtATime) {
  const int64_t c_ts = kTs - 1;
  ASSERT_NO_FATAL_FAILURE(WriteTinyVersion(c_ts, 2500));
  fs::TransmitFileInfo info = TinyDiffInfo(c_ts);
  fs::FileWriter writer;
  ASSERT_TRUE(writer.Init(info).Ok());
  std::vector<size_t> counts;
  fs::MetaDatas metas;
  while (writer.GetMetaData(metas).Ok()) counts.push_back(metas.size());
  EXPECT_EQ(counts, (std::vector<size_t>{1000, 2000, 2500}));
  EXPECT_EQ(metas[2499].offset, 2499u * 16);
}

TEST_F(FileStoreTest, DiffWithoutComparedVersionIsAFullVersion) {
  fs::TransmitFileInfo info = Info(fs::FS_BACKUP_DIFF, 0);
  info.compare_timestamp = kTs - 5;  // never written
  fs::FileWriter writer;
  ASSERT_TRUE(writer.Init(info).Ok());
  fs::MetaDatas metas;
  EXPECT_EQ(writer.GetMetaData(metas), bs::BsStatusIOF);
  EXPECT_TRUE(metas.empty());
  const std::string s0 = Random(kSlice, 1);
  fs::MetaData meta;
  meta.hash = store_test::HashOf(s0);
  ASSERT_TRUE(writer.WriteData(meta, s0, false).Ok());
  ASSERT_TRUE(writer.Close().Ok());
  std::vector<std::string> back;
  ASSERT_TRUE(ReadVersion(info, &back).Ok());
  EXPECT_EQ(back, std::vector<std::string>{s0});
}

// ---- refused headers and parameters --------------------------------------

TEST_F(FileStoreTest, WriterRefusals) {
  const int64_t c_ts = kTs - 7;
  const std::string good = Header(1, fs::FS_BACKUP_FULL, 0, kSlice, c_ts);
  struct Case {
    const char* name;
    int data_type;
    int slice_size;
    int flag;
    const char* compared;  // bytes of the compared meta file, or null for none
    size_t compared_len;
    int code;
    std::string text;  // "%s" stands for the compared meta path
  };
  const std::string bad_magic = std::string("\x05", 1) + good.substr(1);
  const std::string bad_version = good.substr(0, 4) + store_test::Le32(2) + good.substr(8);
  const std::string other_slice = Header(1, fs::FS_BACKUP_FULL, 0, 4096, c_ts);
  const std::string compressed = Header(1, fs::FS_BACKUP_FULL, 2, kSlice, c_ts);
  const std::vector<Case> cases = {
      {"data type 4", fs::FS_BACKUP_FILE, kSlice, 0, nullptr, 0, BS_ERROR_EPROTONOSUPPORT, "data type 4 not support."},
      {"data type 0", fs::FS_BACKUP_UNKOWN, kSlice, 0, nullptr, 0, BS_ERROR_EPROTONOSUPPORT,
       "data type 0 not support."},
      {"slice size 0", fs::FS_BACKUP_FULL, 0, 0, nullptr, 0, BS_ERROR_PARAM, "invalid slice size(0)"},
      {"negative slice size", fs::FS_BACKUP_FULL, -131072, 0, nullptr, 0, BS_ERROR_PARAM,
       "invalid slice size(-131072)"},
      {"slice size above the bound", fs::FS_BACKUP_FULL, fs::kMaxSliceSize + 1, 0, nullptr, 0, BS_ERROR_PARAM,
       "invalid slice size(67108865)"},
      {"short compared header", fs::FS_BACKUP_DIFF, kSlice, 0, good.data(), 20, BS_ERROR_EINVAL,
       "%s read len 20 not expected."},
      {"compared magic", fs::FS_BACKUP_DIFF, kSlice, 0, bad_magic.data(), 32, BS_ERROR_EINVAL,
       "file(%s) comparity failed\n"},
      {"compared version", fs::FS_BACKUP_DIFF, kSlice, 0, bad_version.data(), 32, BS_ERROR_EINVAL,
       "file(%s) comparity failed\n"},
      {"compared slice size", fs::FS_BACKUP_DIFF, kSlice, 0, other_slice.data(), 32, BS_ERROR_EINVAL,
       "file(%s) comparity failed\n"},
      {"compared compression", fs::FS_BACKUP_DIFF, kSlice, 0, compressed.data(), 32, BS_ERROR_EINVAL,
       "file(%s) comparity failed\n"},
      {"compared without compression", fs::FS_BACKUP_DIFF, kSlice, fs::FS_FILE_FLAG_COMPRESS_LZO1X_1, good.data(),
       32, BS_ERROR_EINVAL, "file(%s) comparity failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::TransmitFileInfo info = Info(c.data_type, c.flag);
    info.slice_size = c.slice_size;
    info.compare_timestamp = c_ts;
    std::string compared_path = info.GetMetaPath(c_ts);
    if (c.compared != nullptr) {
      ASSERT_TRUE(bl::BlDirectory::BlDirCreate(info.local_base_path + "/" + std::to_string(c_ts)));
      WriteFile(compared_path, std::string(c.compared, c.compared_len));
    }
    fs::FileWriter writer;
    bs::BsStatus s = writer.Init(info);
    EXPECT_EQ(s.ErrorCode(), c.code);
    std::string text = c.text;
    size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, compared_path);
    EXPECT_EQ(s.ErrorDesc(), text);
    unlink(compared_path.c_str());
  }
}

TEST_F(FileStoreTest, ComparedVersionMatchingTypeAndTimestampFreely) {
  // Only magic, version, slice size and compression are compared.
  const int64_t c_ts = kTs - 8;
  fs::TransmitFileInfo info = Info(fs::FS_BACKUP_DIFF, 0);
  info.compare_timestamp = c_ts;
  ASSERT_TRUE(bl::BlDirectory::BlDirCreate(info.local_base_path + "/" + std::to_string(c_ts)));
  WriteFile(info.GetMetaPath(c_ts), Header(1, 7, 0, kSlice, 12345));
  fs::FileWriter writer;
  EXPECT_TRUE(writer.Init(info).Ok());
}

TEST_F(FileStoreTest, ReaderRefusals) {
  fs::TransmitFileInfo written = Info(fs::FS_BACKUP_FULL, 0);
  ASSERT_TRUE(WriteVersion(written, {{Random(kSlice, 1)}}).Ok());
  const std::string meta_path = written.GetMetaPath(kTs);
  const std::string original = ReadFile(meta_path);
  const std::string rest = original.substr(32);
  struct Case {
    const char* name;
    int data_type;
    int slice_size;
    int flag;
    std::string meta;
    int code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"short header", fs::FS_BACKUP_FULL, kSlice, 0, original.substr(0, 20), BS_ERROR_EINVAL,
       "read len 20 not expected."},
      {"empty meta file", fs::FS_BACKUP_FULL, kSlice, 0, "", BS_ERROR_EINVAL, "read len 0 not expected."},
      {"bad magic", fs::FS_BACKUP_FULL, kSlice, 0, "\x04\x03\x02\x02" + original.substr(4), BS_ERROR_EINVAL,
       "the head is abnormal"},
      {"version 2", fs::FS_BACKUP_FULL, kSlice, 0, Header(2, 2, 0, kSlice, kTs) + rest, BS_ERROR_EINVAL,
       "the head is abnormal"},
      {"other slice size", fs::FS_BACKUP_FULL, kSlice, 0, Header(1, 2, 0, 4096, kTs) + rest, BS_ERROR_EINVAL,
       "the head is abnormal"},
      {"compressed, read without", fs::FS_BACKUP_FULL, kSlice, 0, Header(1, 2, 2, kSlice, kTs) + rest,
       BS_ERROR_EINVAL, "the head is abnormal"},
      {"uncompressed, read with", fs::FS_BACKUP_FULL, kSlice, fs::FS_FILE_FLAG_COMPRESS_LZO1X_1, original,
       BS_ERROR_EINVAL, "the head is abnormal"},
      {"compress value 1", fs::FS_BACKUP_FULL, kSlice, 0, Header(1, 2, 1, kSlice, kTs) + rest, BS_ERROR_EINVAL,
       "the head is abnormal"},
      {"data type 0", fs::FS_BACKUP_UNKOWN, kSlice, 0, original, BS_ERROR_EINVAL, "the data type(0) is abnormal\n"},
      {"data type 5", 5, kSlice, 0, original, BS_ERROR_EINVAL, "the data type(5) is abnormal\n"},
      {"negative slice size", fs::FS_BACKUP_FULL, -1, 0, original, BS_ERROR_PARAM, "invalid slice size(-1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(meta_path, c.meta);
    fs::TransmitFileInfo info = Info(c.data_type, c.flag);
    info.slice_size = c.slice_size;
    fs::FileReader reader;
    bs::BsStatus s = reader.Init(info);
    EXPECT_EQ(s.ErrorCode(), c.code);
    EXPECT_EQ(s.ErrorDesc(), c.text);
  }
  // The header's data type is not compared: a type 2 file reads as type 3.
  WriteFile(meta_path, original);
  std::vector<std::string> back;
  EXPECT_TRUE(ReadVersion(Info(fs::FS_BACKUP_DIFF, 0), &back).Ok());
  EXPECT_EQ(back.size(), 1u);
}

TEST_F(FileStoreTest, WriterRefusesASliceLongerThanTheSliceSize) {
  fs::TransmitFileInfo info = Info(fs::FS_BACKUP_FULL, 0);
  info.slice_size = 4096;
  fs::FileWriter writer;
  ASSERT_TRUE(writer.Init(info).Ok());
  fs::MetaData meta;
  bs::BsStatus s = writer.WriteData(meta, std::string(4097, 'x'), false);
  EXPECT_EQ(s.ErrorCode(), BS_ERROR_PARAM);
  EXPECT_EQ(s.ErrorDesc(), "input len(4097) is abnormal.");
  ASSERT_TRUE(writer.Close().Ok());
  EXPECT_EQ(ReadFile(info.GetDataPath(kTs)), "");
  EXPECT_EQ(ReadFile(info.GetMetaPath(kTs)).size(), 32u);
}

TEST_F(FileStoreTest, TruncateDataSetsTheDataFileLength) {
  fs::TransmitFileInfo info = Info(fs::FS_BACKUP_FULL, 0);
  info.slice_size = 4096;
  fs::FileWriter writer;
  ASSERT_TRUE(writer.Init(info).Ok());
  fs::MetaData meta;
  meta.hash = store_test::Hash(bs::FingerPrint::ZeroFp(4096));
  ASSERT_TRUE(writer.WriteData(meta, "", true).Ok());
  ASSERT_TRUE(writer.TruncateData(10000).Ok());
  ASSERT_TRUE(writer.Close().Ok());
  EXPECT_EQ(ReadFile(info.GetDataPath(kTs)), std::string(10000, '\0'));
}

// ---- damage --------------------------------------------------------------

TEST_F(FileStoreTest, DamagedFilesFailCleanly) {
  fs::TransmitFileInfo info = Info(fs::FS_BACKUP_FULL, fs::FS_FILE_FLAG_COMPRESS_LZO1X_1);
  const std::string s0 = Random(kSlice, 1), s1 = Compressible(kSlice, 2), s2 = Random(kSlice, 3);
  ASSERT_TRUE(WriteVersion(info, {{s0}, {s1}, {s2}}).Ok());
  const std::string meta_path = info.GetMetaPath(kTs), data_path = info.GetDataPath(kTs);
  const std::string meta = ReadFile(meta_path), data = ReadFile(data_path);
  const uint32_t packed = static_cast<uint32_t>(Lzo(s1).size());
  auto with_len = [&](size_t record, uint32_t len) {
    std::string m = meta;
    m.replace(32 + record * 40 + 32, 4, store_test::Le32(len));
    return m;
  };
  auto with_offset = [&](size_t record, uint64_t off) {
    std::string m = meta;
    m.replace(32 + record * 40 + 24, 8, store_test::Le64(off));
    return m;
  };
  struct Case {
    const char* name;
    std::string meta;
    std::string data;
    size_t good_slices;  // delivered before the failure
    int code;            // 0: any failure
  };
  const std::vector<Case> cases = {
      {"meta ends inside the last record", meta.substr(0, meta.size() - 1), data, 2, BS_ERROR_EINVAL},
      {"meta ends inside the first record", meta.substr(0, 33), data, 0, BS_ERROR_EINVAL},
      {"record longer than a slice", with_len(0, kSlice + 1), data, 0, BS_ERROR_EINVAL},
      {"record of 4 GiB", with_len(2, 0xffffffffu), data, 2, BS_ERROR_EINVAL},
      {"offset beyond any file", with_offset(0, 1ull << 62), data, 0, BS_ERROR_EINVAL},
      {"offset that wraps", with_offset(0, ~0ull), data, 0, BS_ERROR_EINVAL},
      {"data file cut in the last slice", meta, data.substr(0, data.size() - 1), 2, BS_ERROR_EINVAL},
      {"data file cut in the compressed slice", meta, data.substr(0, kSlice + packed / 2), 1, BS_ERROR_EINVAL},
      {"compressed slice damaged", meta, data.substr(0, kSlice + 10) + std::string(packed - 10, '\xff') +
                                             data.substr(kSlice + packed), 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(meta_path, c.meta);
    WriteFile(data_path, c.data);
    std::vector<std::string> back;
    bs::BsStatus s = ReadVersion(info, &back);
    EXPECT_TRUE(s.Failure());
    if (c.code != 0) {
      EXPECT_EQ(s.ErrorCode(), c.code) << s.ErrorDesc();
    }
    EXPECT_EQ(back.size(), c.good_slices);
  }
}

TEST_F(FileStoreTest, ComparedMetaEndingInsideARecordFailsAfterTheWholeOnes) {
  const int64_t c_ts = kTs - 3;
  ASSERT_NO_FATAL_FAILURE(WriteTinyVersion(c_ts, 1001));
  const std::string c_meta = Info(fs::FS_BACKUP_FULL, 0).GetMetaPath(c_ts);
  std::string meta = ReadFile(c_meta);
  WriteFile(c_meta, meta.substr(0, meta.size() - 7));
  fs::TransmitFileInfo info = TinyDiffInfo(c_ts);
  fs::FileWriter writer;
  ASSERT_TRUE(writer.Init(info).Ok());
  fs::MetaDatas metas;
  EXPECT_TRUE(writer.GetMetaData(metas).Ok());
  EXPECT_EQ(metas.size(), 1000u);
  bs::BsStatus s = writer.GetMetaData(metas);
  EXPECT_EQ(s.ErrorCode(), BS_ERROR_EINVAL);
  EXPECT_EQ(metas.size(), 1000u);
}

}  // namespace
