// BitMapDownLoad through the real tremlow binary: the marked slices with
// their offsets, bitmaps split over messages, bad input, slice sizes of 0,
// below 0 and above the largest, the largest reaching a client with the
// default message limit, the short last slice, and a target on a file
// system whose reads come back short.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "dataservice/bitmap_target_reader.h"
#include "dataservice/data.grpc.pb.h"
#include "dataservice/tremlow_process.h"
#include "dataservice/tremlow_suite.h"
#include "support/short_read_mount.h"
#include "support/test_bounded.h"

namespace {

using fs_test::CountThreadsNamed;
using fs_test::TremlowOptions;
using fs_test::TremlowProcess;
using fs_test::TremlowSuite;
using fs_test::WriteFile;

constexpr int32_t kSlice = 131072;

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 65536) & 0xff);
  return s;
}

data::BitmapInfo Info(const std::string& fname, int32_t slice_size, const std::string& hex, int flag = 1) {
  data::BitmapInfo m;
  m.set_fname(fname);
  m.set_flag(flag);
  m.set_slice_size(slice_size);
  m.set_hex_bitmap(hex);
  return m;
}

struct Result {
  grpc::Status status;
  std::vector<data::RandomData> slices;
};

class BitmapE2eTest : public TremlowSuite<BitmapE2eTest> {
 protected:
  void SetUp() override {
    TremlowSuite::SetUp();
    if (HasFatalFailure()) return;
    content_ = Pattern(20 * kSlice);
    path_ = dir_ + "/target";
    WriteFile(path_, content_);
  }

  Result Call(const std::vector<data::BitmapInfo>& msgs) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + kHangBound);
    auto stream = stub_->BitMapDownLoad(&ctx);
    for (const auto& m : msgs) {
      if (!stream->Write(m)) break;
    }
    stream->WritesDone();
    Result r;
    data::RandomData d;
    while (stream->Read(&d)) r.slices.push_back(d);
    r.status = stream->Finish();
    return r;
  }

  // The slices must be exactly those of `indexes`, in order, with their
  // bytes from `content`.
  void ExpectSlices(const Result& r, const std::vector<int64_t>& indexes, const std::string& content,
                    int32_t slice = kSlice) {
    ASSERT_EQ(indexes.size(), r.slices.size());
    for (size_t i = 0; i < indexes.size(); ++i) {
      SCOPED_TRACE(i);
      int64_t off = indexes[i] * slice;
      EXPECT_EQ(off, r.slices[i].offset());
      EXPECT_TRUE(r.slices[i].data() == content.substr(static_cast<size_t>(off), static_cast<size_t>(slice)));
      EXPECT_EQ("", r.slices[i].fname());
      EXPECT_EQ(0, r.slices[i].flag());
    }
  }

  std::string path_;
  std::string content_;
};

TEST_F(BitmapE2eTest, MarkedSlicesArriveInOrderWithTheirOffsets) {
  struct Case {
    const char* hex;
    std::vector<int64_t> slices;
  } cases[] = {
      {"05", {0, 2}},
      {"ff01", {0, 1, 2, 3, 4, 5, 6, 7, 8}},  // a full 1 MiB run, then one more
      {"1", {0}},                              // odd length: one byte 0x01
      {"00", {}},
      {"8001", {7, 8}},
      {"FF", {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    Result r = Call({Info(path_, kSlice, c.hex)});
    ASSERT_TRUE(r.status.ok()) << r.status.error_code();
    ExpectSlices(r, c.slices, content_);
  }
}

// The bitmap texts are joined; name, flag and slice size of the last
// message count.
TEST_F(BitmapE2eTest, BitmapSplitOverMessages) {
  Result r = Call({Info(dir_ + "/not-this-one", 512, "0", 0), Info(path_, kSlice, "5")});
  ASSERT_TRUE(r.status.ok()) << r.status.error_code();
  ExpectSlices(r, {0, 2}, content_);

  // "f" + "" + "f0" is the odd-length "ff0", read as "0ff0".
  r = Call({Info(path_, 4096, "f"), Info(path_, 4096, ""), Info(path_, 4096, "f0")});
  ASSERT_TRUE(r.status.ok());
  ExpectSlices(r, {0, 1, 2, 3, 12, 13, 14, 15}, content_, 4096);
}

// A slice size of 0 (or a message that leaves it unset) marks nothing to
// send: OK without a single message.
TEST_F(BitmapE2eTest, SliceSizeZeroSendsNothing) {
  data::BitmapInfo unset;
  unset.set_fname(path_);
  unset.set_flag(1);
  unset.set_hex_bitmap("ff");
  for (const data::BitmapInfo& m : {unset, Info(path_, 0, "ffff")}) {
    Result r = Call({m});
    EXPECT_TRUE(r.status.ok()) << r.status.error_code();
    EXPECT_TRUE(r.slices.empty());
  }
}

// Failed at once: a call that hung would end at its deadline instead.
TEST_F(BitmapE2eTest, BadRequestsAreCancelledWithNothingSent) {
  struct Case {
    const char* what;
    data::BitmapInfo msg;
  } cases[] = {
      {"not hex", Info(path_, kSlice, "0x05")},
      {"empty bitmap", Info(path_, kSlice, "")},
      {"missing target", Info(dir_ + "/none", kSlice, "01")},
      {"negative slice size", Info(path_, -131072, "01")},
      {"slice size above the largest", Info(path_, fs::kMaxBitmapSliceSize + 1, "01")},
      {"4 MiB, whose replies a default client cannot take", Info(path_, 4 * 1048576, "01")},
      {"bit wholly past the end", Info(path_, kSlice, "000000100000")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = Call({c.msg});
    EXPECT_EQ(grpc::StatusCode::CANCELLED, r.status.error_code());
    EXPECT_EQ("", r.status.error_message());
    EXPECT_TRUE(r.slices.empty());
  }
}

// Slices of the largest size reach a client that keeps gRPC's default
// receive limit.
TEST_F(BitmapE2eTest, LargestSliceSizeReachesADefaultClient) {
  const int32_t largest = fs::kMaxBitmapSliceSize;
  std::string content = Pattern(2 * static_cast<size_t>(largest));
  WriteFile(path_, content);
  Result r = Call({Info(path_, largest, "03")});
  ASSERT_TRUE(r.status.ok()) << r.status.error_code() << " " << r.status.error_message();
  ExpectSlices(r, {0, 1}, content, largest);
}

// A target that is not a multiple of the slice size: its last slice comes
// with the bytes it has; only a slice wholly past the end fails.
TEST_F(BitmapE2eTest, ShortLastSliceIsSentWithTheBytesThatExist) {
  std::string content = Pattern(2 * kSlice + 1000);
  std::string path = dir_ + "/short";
  WriteFile(path, content);
  for (const char* hex : {"07", "04", "05"}) {
    SCOPED_TRACE(hex);
    Result r = Call({Info(path, kSlice, hex)});
    ASSERT_TRUE(r.status.ok()) << r.status.error_code();
    ASSERT_FALSE(r.slices.empty());
    const data::RandomData& last = r.slices.back();
    EXPECT_EQ(2 * kSlice, last.offset());
    EXPECT_TRUE(last.data() == content.substr(2 * kSlice));
  }
  Result r = Call({Info(path, kSlice, "0f")});
  EXPECT_EQ(grpc::StatusCode::CANCELLED, r.status.error_code());
}

// A target on a file system whose every read answers at most 64 KiB (as
// FUSE with direct I/O or a network file system may): every marked slice
// still arrives whole.
TEST_F(BitmapE2eTest, SlicesArriveWholeWhereTheFileSystemAnswersShort) {
  if (!ShortReadMount::Available()) GTEST_SKIP() << "no FUSE device here";
  const std::string content = Pattern(20 * kSlice + 1000);
  WriteFile(dir_ + "/short-reads", content);
  ShortReadMount mount(dir_, 65536);
  ASSERT_TRUE(mount.ok()) << mount.error();
  const std::string path = mount.path() + "/short-reads";
  struct Case {
    int32_t slice;
    const char* hex;
    std::vector<int64_t> slices;
  } cases[] = {
      {kSlice, "ff01", {0, 1, 2, 3, 4, 5, 6, 7, 8}},  // a full 1 MiB run, then one more
      {kSlice, "000018", {19, 20}},                   // the last, short slice
      {65536, "ff", {0, 1, 2, 3, 4, 5, 6, 7}},
      {1048576, "07", {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.slice) + " " + c.hex);
    Result r = Call({Info(path, c.slice, c.hex)});
    ASSERT_TRUE(r.status.ok()) << r.status.error_code();
    ExpectSlices(r, c.slices, content, c.slice);
  }
}

// A client that takes one slice and cancels: the producer, blocked on a
// full queue, ends with the call, and the server goes on serving.
TEST_F(BitmapE2eTest, CancelledClientEndsTheProducer) {
  std::vector<pid_t> pids = process_->Pids("/tremlow");
  ASSERT_FALSE(pids.empty());
  std::string big = dir_ + "/big";
  int fd = open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ftruncate(fd, 1024 * kSlice));
  close(fd);
  {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + kHangBound);
    auto stream = stub_->BitMapDownLoad(&ctx);
    ASSERT_TRUE(stream->Write(Info(big, kSlice, std::string(256, 'f'))));
    stream->WritesDone();
    data::RandomData d;
    ASSERT_TRUE(stream->Read(&d));
    EXPECT_EQ(0, d.offset());
    ctx.TryCancel();
    EXPECT_EQ(grpc::StatusCode::CANCELLED, stream->Finish().error_code());
  }
  EXPECT_TRUE(PollUntil([&] { return CountThreadsNamed(pids[0], "tl-bitmap") == 0; }))
      << "producer left behind";
  Result r = Call({Info(path_, kSlice, "01")});
  EXPECT_TRUE(r.status.ok());
  ExpectSlices(r, {0}, content_);
}

}  // namespace
