// Runs of set bits, the run read with its slice-by-slice fallback, and both
// bitmap readers against real files and readers that misbehave.

#include "dataservice/bitmap_target_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dataservice/data.pb.h"
#include "dataservice/tremlow_process.h"
#include "foundation/bs_bitmap.h"
#include "foundation/bs_error_code.h"
#include "foundation/bs_file_stream.h"
#include "foundation/bs_string_helper.h"

namespace {

constexpr int32_t kSlice = 131072;

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
  return s;
}

bs::BitMap MapOf(const std::string& hex) {
  return bs::BitMap(bs::string_helper::hex_to_binary_string(hex.data(), hex.size()));
}

struct ReadRun {
  int64_t len;
  int64_t offset;
  bool operator==(const ReadRun& o) const { return len == o.len && offset == o.offset; }
};

std::ostream& operator<<(std::ostream& os, const ReadRun& r) { return os << "{" << r.len << "@" << r.offset << "}"; }

TEST(GetValidReadSizeTest, RunsAreMaximalAndCutAtTheLargestRun) {
  struct Case {
    const char* hex;
    size_t max_slices;
    int32_t slice;
    std::vector<ReadRun> runs;
  } cases[] = {
      {"00", 8, 100, {}},
      {"01", 8, 100, {{100, 0}}},
      {"05", 8, 100, {{100, 0}, {100, 200}}},
      {"07", 8, 100, {{300, 0}}},
      {"0e", 8, 100, {{300, 100}}},
      {"80", 8, 100, {{100, 700}}},
      {"0001", 8, 100, {{100, 800}}},
      {"ff01", 8, 100, {{800, 0}, {100, 800}}},
      {"ff", 3, 10, {{30, 0}, {30, 30}, {20, 60}}},
      {"f0f0", 16, 1, {{4, 4}, {4, 12}}},
      {"ffff", 16, 1, {{16, 0}}},
      {"8001", 16, 5, {{10, 35}}},  // bits 7 and 8 touch across bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    bs::BitMap map = MapOf(c.hex);
    size_t pos = 0;
    std::vector<ReadRun> got;
    for (int guard = 0; guard < 64; ++guard) {
      ReadRun r{-1, -1};
      bs::BsStatus s = fs::getValidReadSize(&map, pos, c.max_slices, c.slice, &r.len, &r.offset);
      if (s == bs::BsStatusIOF) break;
      ASSERT_TRUE(s.Ok());
      got.push_back(r);
    }
    EXPECT_EQ(c.runs, got);
    EXPECT_EQ(map.Size(), pos);
  }
}

// A positioned reader over `data` that can fail or shorten reads of a
// given length, and records the threads that call it.
class FakeRandomReader : public bs::FileRandomReader {
 public:
  explicit FakeRandomReader(std::string data) : data_(std::move(data)) {}

  bs::BsStatus Read(char* buf, size_t len, int64_t offset, int64_t& out_len) override {
    {
      std::lock_guard<std::mutex> g(mu_);
      threads_.insert(std::this_thread::get_id());
      lens_.push_back(len);
    }
    out_len = 0;
    if (len == fail_len_) return bs::BsStatus(BS_ERROR_EIO, "injected failure");
    size_t off = static_cast<size_t>(offset);
    size_t n = off >= data_.size() ? 0 : std::min(len, data_.size() - off);
    if (len == short_len_ && n > 0) n -= 1;
    std::memcpy(buf, data_.data() + std::min(off, data_.size()), n);
    out_len = static_cast<int64_t>(n);
    return bs::BsStatusOk;
  }
  bs::BsStatus Read(std::string& buf, size_t len, int64_t offset) override {
    std::string tmp(len, '\0');
    int64_t n = 0;
    bs::BsStatus s = Read(&tmp[0], len, offset, n);
    buf.assign(tmp.data(), static_cast<size_t>(n));
    return s;
  }

  size_t fail_len_ = 0;   // reads of exactly this length fail
  size_t short_len_ = 0;  // reads of exactly this length come back one short
  std::set<std::thread::id> threads_;
  std::vector<size_t> lens_;

 private:
  std::string data_;
  std::mutex mu_;
};

TEST(ReadDataTest, WholeRunInOneRead) {
  FakeRandomReader reader(Pattern(4 * 100));
  std::string buf(300, '\0');
  int64_t count = -1;
  ASSERT_TRUE(fs::BitMapTargetAsyncReader::readData(&reader, &buf[0], 300, 100, 100, count).Ok());
  EXPECT_EQ(300, count);
  EXPECT_EQ(Pattern(400).substr(100), buf);
  EXPECT_EQ(std::vector<size_t>{300}, reader.lens_);
}

TEST(ReadDataTest, FailedRunReadFallsBackToSlices) {
  FakeRandomReader reader(Pattern(400));
  reader.fail_len_ = 300;
  std::string buf(300, '\0');
  int64_t count = -1;
  ASSERT_TRUE(fs::BitMapTargetAsyncReader::readData(&reader, &buf[0], 300, 0, 100, count).Ok());
  EXPECT_EQ(300, count);
  EXPECT_EQ(Pattern(400).substr(0, 300), buf);
  EXPECT_EQ((std::vector<size_t>{300, 100, 100, 100}), reader.lens_);
}

TEST(ReadDataTest, SliceFailureIsTheResult) {
  FakeRandomReader reader(Pattern(400));
  reader.fail_len_ = 100;
  reader.short_len_ = 300;
  std::string buf(300, '\0');
  int64_t count = -1;
  EXPECT_EQ(BS_ERROR_EIO, fs::BitMapTargetAsyncReader::readData(&reader, &buf[0], 300, 0, 100, count).ErrorCode());
}

// A slice cut short where more bytes follow is a broken read, not the end.
TEST(ReadDataTest, ShortSliceInsideTheTargetFails) {
  FakeRandomReader reader(Pattern(400));
  reader.short_len_ = 100;
  reader.fail_len_ = 300;
  std::string buf(300, '\0');
  int64_t count = -1;
  bs::BsStatus s = fs::BitMapTargetAsyncReader::readData(&reader, &buf[0], 300, 0, 100, count);
  EXPECT_EQ(-1, s.ErrorCode());
}

TEST(ReadDataTest, RunPastTheEndCountsTheBytesThatExist) {
  FakeRandomReader reader(Pattern(250));
  std::string buf(300, '\0');
  int64_t count = -1;
  ASSERT_TRUE(fs::BitMapTargetAsyncReader::readData(&reader, &buf[0], 300, 0, 100, count).Ok());
  EXPECT_EQ(250, count);
  EXPECT_EQ(Pattern(250), buf.substr(0, 250));
}

class BitmapReaderFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs_test::MakeTempDir("bitmap_reader");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { fs_test::RemoveTree(dir_); }

  std::string File(size_t size) {
    std::string path = dir_ + "/t" + std::to_string(size);
    fs_test::WriteFile(path, Pattern(size));
    return path;
  }

  std::string dir_;
};

struct Slice {
  int64_t offset;
  std::string bytes;
};

template <typename Reader>
bs::BsStatus ReadAll(Reader& reader, std::vector<Slice>* out) {
  for (int guard = 0; guard < 10000; ++guard) {
    Slice s{-1, ""};
    bs::BsStatus st = reader.Read(&s.offset, &s.bytes);
    if (st.Failure()) return st;
    out->push_back(s);
  }
  return bs::BsStatus(-2, "endless");
}

TEST_F(BitmapReaderFileTest, AsyncReaderSendsMarkedSlicesInOrder) {
  const size_t size = 20 * kSlice;
  std::string path = File(size);
  std::string content = Pattern(size);
  struct Case {
    const char* hex;
    std::vector<int64_t> slices;
  } cases[] = {
      {"05", {0, 2}},
      {"ff01", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"1", {0}},
      {"00", {}},
      {"ffff0f", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    fs::BitMapTargetAsyncReader reader(kSlice);
    ASSERT_TRUE(reader.Init(c.hex, path).Ok());
    std::vector<Slice> got;
    EXPECT_EQ(bs::BsStatusIOF, ReadAll(reader, &got));
    ASSERT_EQ(c.slices.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(c.slices[i] * kSlice, got[i].offset);
      EXPECT_TRUE(got[i].bytes == content.substr(static_cast<size_t>(got[i].offset), kSlice));
    }
  }
}

// The last slice of a target that is not a multiple of the slice size
// travels with the bytes it has; a slice wholly past the end is a failure.
TEST_F(BitmapReaderFileTest, AsyncReaderShortLastSliceAndPastTheEnd) {
  const size_t size = 2 * kSlice + 1000;
  std::string path = File(size);
  {
    fs::BitMapTargetAsyncReader reader(kSlice);
    ASSERT_TRUE(reader.Init("07", path).Ok());
    std::vector<Slice> got;
    EXPECT_EQ(bs::BsStatusIOF, ReadAll(reader, &got));
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(2 * kSlice, got[2].offset);
    EXPECT_TRUE(got[2].bytes == Pattern(size).substr(2 * kSlice));
  }
  {
    fs::BitMapTargetAsyncReader reader(kSlice);
    ASSERT_TRUE(reader.Init("04", path).Ok());
    std::vector<Slice> got;
    EXPECT_EQ(bs::BsStatusIOF, ReadAll(reader, &got));
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(1000u, got[0].bytes.size());
  }
  for (const char* hex : {"08", "0f", "40"}) {
    SCOPED_TRACE(hex);
    fs::BitMapTargetAsyncReader reader(kSlice);
    ASSERT_TRUE(reader.Init(hex, path).Ok());
    std::vector<Slice> got;
    EXPECT_EQ(-1, ReadAll(reader, &got).ErrorCode());
  }
}

TEST_F(BitmapReaderFileTest, AsyncReaderInitFailures) {
  std::string path = File(kSlice);
  struct Case {
    int32_t slice;
    const char* hex;
    std::string target;
    int code;
  } cases[] = {
      {kSlice, "", path, BS_ERROR_PARAM},
      {kSlice, "0g", path, BS_ERROR_PARAM},
      {kSlice, "01", dir_ + "/missing", BS_ERROR_ENOENT},
      {-1, "01", path, BS_ERROR_PARAM},
      {fs::kMaxBitmapSliceSize + 1, "01", path, BS_ERROR_PARAM},
      {fs::kMaxBitmapSliceSize, "01", path, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    fs::BitMapTargetAsyncReader reader(c.slice);
    EXPECT_EQ(c.code, reader.Init(c.hex, c.target).ErrorCode());
  }
}

// A slice of the largest size travels in one reply that a client with
// gRPC's default receive limit (4 MiB) takes, at any offset a file has.
TEST(BitmapSliceSizeTest, LargestSliceFitsADefaultClientsReply) {
  data::RandomData reply;
  reply.set_offset(std::numeric_limits<int64_t>::max());
  reply.set_data(std::string(static_cast<size_t>(fs::kMaxBitmapSliceSize), 'x'));
  EXPECT_LE(reply.ByteSizeLong(), 4u * 1024 * 1024);
}

TEST_F(BitmapReaderFileTest, AsyncReaderSliceSizeZeroDeliversNothing) {
  FakeRandomReader* fake = new FakeRandomReader(Pattern(1000));
  fs::BitMapTargetAsyncReader reader(0);
  ASSERT_TRUE(reader.Init("ff", fake).Ok());
  std::vector<Slice> got;
  EXPECT_EQ(bs::BsStatusIOF, ReadAll(reader, &got));
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(fake->lens_.empty());
}

// The producer runs ahead on a thread of its own, never on the consumer's.
TEST_F(BitmapReaderFileTest, AsyncReaderProducesOnItsOwnThread) {
  FakeRandomReader* fake = new FakeRandomReader(Pattern(8 * 100));
  fs::BitMapTargetAsyncReader reader(100);
  ASSERT_TRUE(reader.Init("ff", fake).Ok());
  std::vector<Slice> got;
  EXPECT_EQ(bs::BsStatusIOF, ReadAll(reader, &got));
  EXPECT_EQ(8u, got.size());
  ASSERT_FALSE(fake->threads_.empty());
  EXPECT_EQ(0u, fake->threads_.count(std::this_thread::get_id()));
}

// A consumer that quits early (its client went away) is not held up by a
// producer with many slices still to queue.
TEST_F(BitmapReaderFileTest, AsyncReaderDestroyedEarlyStopsTheProducer) {
  std::string path = File(1024 * 1024 + 7);
  fs::BitMapTargetAsyncReader* reader = new fs::BitMapTargetAsyncReader(1);
  ASSERT_TRUE(reader->Init(std::string(2 * 131072, 'f'), path).Ok());
  int64_t off = 0;
  std::string buf;
  ASSERT_TRUE(reader->Read(&off, &buf).Ok());
  EXPECT_EQ(0, off);
  delete reader;  // returns once the producer has seen the closed queue
}

TEST_F(BitmapReaderFileTest, SyncReaderReadsOneSliceAtATime) {
  const size_t size = 2 * kSlice + 1000;
  std::string path = File(size);
  std::string content = Pattern(size);
  fs::BitMapTargetReader reader(kSlice);
  ASSERT_TRUE(reader.Init("2d", path).Ok());  // bits 0, 2, 3, 5
  std::vector<Slice> got;
  EXPECT_EQ(bs::BsStatusIOF, ReadAll(reader, &got));
  ASSERT_EQ(4u, got.size());
  EXPECT_EQ(0, got[0].offset);
  EXPECT_TRUE(got[0].bytes == content.substr(0, kSlice));
  EXPECT_EQ(2 * kSlice, got[1].offset);
  EXPECT_TRUE(got[1].bytes == content.substr(2 * kSlice));
  // Past the end: a success with an empty slice.
  EXPECT_EQ(3 * kSlice, got[2].offset);
  EXPECT_TRUE(got[2].bytes.empty());
  EXPECT_EQ(5 * kSlice, got[3].offset);
  EXPECT_TRUE(got[3].bytes.empty());
}

TEST_F(BitmapReaderFileTest, SyncReaderInitFailures) {
  std::string path = File(100);
  EXPECT_EQ(BS_ERROR_PARAM, fs::BitMapTargetReader(kSlice).Init("zz", path).ErrorCode());
  EXPECT_EQ(BS_ERROR_PARAM, fs::BitMapTargetReader(-5).Init("01", path).ErrorCode());
  EXPECT_EQ(BS_ERROR_ENOENT, fs::BitMapTargetReader(kSlice).Init("01", dir_ + "/none").ErrorCode());
  fs::BitMapTargetReader uninit(kSlice);
  int64_t off = 0;
  std::string buf;
  EXPECT_TRUE(uninit.Read(&off, &buf).Failure());
}

}  // namespace
