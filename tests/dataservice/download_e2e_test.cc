// DownLoad through the real tremlow binary: match, miss and zero replies
// field by field, half-close, short and empty targets, failures, a client
// that cancels half-way, and the process-wide speed limit.

#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "dataservice/data.grpc.pb.h"
#include "dataservice/transfer_memory.h"
#include "dataservice/tremlow_process.h"
#include "dataservice/tremlow_suite.h"
#include "dataservice/wire_messages.h"
#include "foundation/bs_error_code.h"
#include "foundation/dedup/bs_murmur3.h"
#include "support/test_bounded.h"
#include "support/thread_limit.h"

namespace {

using fs_test::DownloadHello;
using fs_test::MakeTempDir;
using fs_test::CountThreadsNamed;
using fs_test::LoopDevice;
using fs_test::RemoveTree;
using fs_test::TremlowOptions;
using fs_test::TremlowProcess;
using fs_test::TremlowSuite;
using fs_test::WriteFile;

constexpr size_t kChunk = 131072;

std::string Fp(const std::string& bytes) {
  char digest[16];
  bs::CalcMurMur3(bytes.data(), bytes.size(), digest);
  return std::string(digest, sizeof(digest));
}

std::string Pattern(size_t size, int seed) {
  std::string s(size, '\0');
  uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 7;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 23);
  }
  return s;
}

data::DownloadFpInfo FpMsg(const std::string& fingerprint, int32_t len = 0, int64_t offset = 0, int64_t ts = 0) {
  data::DownloadFpInfo m;
  m.set_ctrl_code(2);
  m.mutable_fpinfo()->set_fingerprint(fingerprint);
  m.mutable_fpinfo()->set_len(len);
  m.mutable_fpinfo()->set_offset(offset);
  m.mutable_fpinfo()->set_timestamp(ts);
  return m;
}

struct Result {
  grpc::Status status;
  std::vector<data::DownloadData> replies;
};

// Sends every message up front, half-closes when asked, reads every reply.
Result Download(data::DataService::Stub* stub, const std::vector<data::DownloadFpInfo>& msgs, bool half_close) {
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + kHangBound);
  auto stream = stub->DownLoad(&ctx);
  for (const auto& m : msgs) {
    if (!stream->Write(m)) break;
  }
  if (half_close) stream->WritesDone();
  Result r;
  data::DownloadData d;
  while (stream->Read(&d)) r.replies.push_back(d);
  r.status = stream->Finish();
  return r;
}

class DownloadE2eTest : public TremlowSuite<DownloadE2eTest> {
 protected:
  std::string Put(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    WriteFile(path, content);
    return path;
  }

  pid_t ServerPid() {
    std::vector<pid_t> pids = process_->Pids("/tremlow");
    return pids.empty() ? -1 : pids[0];
  }

};

void ExpectMiss(const data::DownloadData& d, const std::string& bytes) {
  EXPECT_EQ(0, d.ctrl_code());
  EXPECT_EQ(0, d.type());
  EXPECT_EQ(0, d.flag());
  EXPECT_TRUE(d.data() == bytes) << "data of " << d.data().size() << " bytes";
  EXPECT_EQ(static_cast<int32_t>(bytes.size()), d.fpinfo().len());
  EXPECT_EQ(0, d.fpinfo().offset());
  EXPECT_EQ(0, d.fpinfo().timestamp());
  EXPECT_EQ(Fp(bytes), d.fpinfo().fingerprint());
}

void ExpectZero(const data::DownloadData& d) {
  EXPECT_EQ(0, d.type());
  EXPECT_EQ(1, d.flag());
  EXPECT_TRUE(d.data().empty());
  EXPECT_EQ(static_cast<int32_t>(kChunk), d.fpinfo().len());
  EXPECT_EQ(0, d.fpinfo().offset());
  EXPECT_EQ(0, d.fpinfo().timestamp());
  EXPECT_EQ(Fp(std::string(kChunk, '\0')), d.fpinfo().fingerprint());
}

void ExpectMatch(const data::DownloadData& d, const std::string& bytes, int32_t len, int64_t offset, int64_t ts) {
  EXPECT_EQ(1, d.type());
  EXPECT_EQ(0, d.flag());
  EXPECT_TRUE(d.data().empty());
  EXPECT_EQ(len, d.fpinfo().len());
  EXPECT_EQ(offset, d.fpinfo().offset());
  EXPECT_EQ(ts, d.fpinfo().timestamp());
  EXPECT_EQ(Fp(bytes), d.fpinfo().fingerprint());
}

// Six chunks: data, zeros, data, data, data, and a last one of 1000 bytes.
class MixedFile : public DownloadE2eTest {
 protected:
  void SetUp() override {
    DownloadE2eTest::SetUp();
    for (int i = 0; i < 5; ++i) chunks_.push_back(i == 1 ? std::string(kChunk, '\0') : Pattern(kChunk, i));
    chunks_.push_back(Pattern(1000, 99));
    std::string all;
    for (const auto& c : chunks_) all += c;
    path_ = Put("mixed", all);
  }
  std::vector<std::string> chunks_;
  std::string path_;
};

TEST_F(MixedFile, MatchMissAndZeroRepliesFieldByField) {
  std::string wrong = Fp(chunks_[3]);
  std::vector<data::DownloadFpInfo> msgs = {
      DownloadHello(path_),
      FpMsg(Fp(chunks_[0]), 77, 4096, 1700000000),  // match: the client's record comes back
      FpMsg(""),                                     // zeros, no fingerprint: flag
      FpMsg(wrong, 5, 6, 7),                         // another chunk's fingerprint: miss
      FpMsg(Fp(chunks_[3]).substr(0, 15)),           // too short: miss
      FpMsg(Fp(chunks_[4]) + "x"),                   // too long: miss
      FpMsg(Fp(chunks_[5]), 1000, 1, 2),             // the short last chunk: match
  };
  Result r = Download(stub_.get(), msgs, true);
  ASSERT_TRUE(r.status.ok()) << r.status.error_code();
  ASSERT_EQ(6u, r.replies.size());
  ExpectMatch(r.replies[0], chunks_[0], 77, 4096, 1700000000);
  ExpectZero(r.replies[1]);
  ExpectMiss(r.replies[2], chunks_[2]);
  ExpectMiss(r.replies[3], chunks_[3]);
  ExpectMiss(r.replies[4], chunks_[4]);
  ExpectMatch(r.replies[5], chunks_[5], 1000, 1, 2);
}

TEST_F(MixedFile, ZeroChunkWhoseFingerprintTheClientHoldsIsAMatch) {
  Result r = Download(stub_.get(), {DownloadHello(path_), FpMsg(""), FpMsg(Fp(chunks_[1]), 131072, 9, 9)}, true);
  ASSERT_TRUE(r.status.ok());
  ASSERT_EQ(6u, r.replies.size());
  ExpectMiss(r.replies[0], chunks_[0]);
  ExpectMatch(r.replies[1], chunks_[1], 131072, 9, 9);
}

TEST_F(MixedFile, HalfCloseAtOnceSendsEveryChunkAsAMiss) {
  Result r = Download(stub_.get(), {DownloadHello(path_)}, true);
  ASSERT_TRUE(r.status.ok());
  ASSERT_EQ(6u, r.replies.size());
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    if (i == 1) {
      ExpectZero(r.replies[i]);
    } else {
      ExpectMiss(r.replies[i], chunks_[i]);
    }
  }
}

// The server ends after the last chunk without reading further messages:
// a client that sends exactly one message per chunk and never half-closes
// still gets its OK, and extra messages are ignored.
TEST_F(DownloadE2eTest, ExactlyOneFingerprintPerChunkIsRead) {
  std::string two = Pattern(kChunk + 1, 5);
  std::string path = Put("two", two);
  Result r = Download(stub_.get(), {DownloadHello(path), FpMsg(""), FpMsg("")}, false);
  ASSERT_TRUE(r.status.ok()) << r.status.error_code();
  ASSERT_EQ(2u, r.replies.size());
  ExpectMiss(r.replies[0], two.substr(0, kChunk));
  ExpectMiss(r.replies[1], two.substr(kChunk));

  std::string empty = Put("empty", "");
  r = Download(stub_.get(), {DownloadHello(empty)}, false);
  EXPECT_TRUE(r.status.ok());
  EXPECT_TRUE(r.replies.empty());

  std::vector<data::DownloadFpInfo> extra = {DownloadHello(path)};
  for (int i = 0; i < 10; ++i) extra.push_back(FpMsg(Fp(two.substr(0, kChunk))));
  r = Download(stub_.get(), extra, true);
  ASSERT_TRUE(r.status.ok());
  ASSERT_EQ(2u, r.replies.size());
  EXPECT_EQ(1, r.replies[0].type());
  EXPECT_EQ(0, r.replies[1].type());
}

// Only a full chunk of zeros travels as a flag; a short one of zeros
// carries its bytes.
TEST_F(DownloadE2eTest, ShortZeroTailCarriesItsBytes) {
  std::string path = Put("zeros", std::string(kChunk + 4096, '\0'));
  Result r = Download(stub_.get(), {DownloadHello(path)}, true);
  ASSERT_TRUE(r.status.ok());
  ASSERT_EQ(2u, r.replies.size());
  ExpectZero(r.replies[0]);
  ExpectMiss(r.replies[1], std::string(4096, '\0'));
}

TEST_F(DownloadE2eTest, FailuresEndCancelledWithNothingSent) {
  mkdir((dir_ + "/a_dir").c_str(), 0755);
  struct Case {
    const char* what;
    std::vector<data::DownloadFpInfo> msgs;
  } cases[] = {
      {"no hello", {}},
      {"missing file", {DownloadHello(dir_ + "/none")}},
      {"a directory reads with an error", {DownloadHello(dir_ + "/a_dir")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = Download(stub_.get(), c.msgs, true);
    EXPECT_EQ(grpc::StatusCode::CANCELLED, r.status.error_code());
    EXPECT_EQ("", r.status.error_message());
    EXPECT_TRUE(r.replies.empty());
  }
  EXPECT_TRUE(PollUntil([&] {
    std::string log = process_->Log("system");
    return log.find("Error: can not get hello info") != std::string::npos &&
           log.find("Error: can not open file(" + dir_ + "/none):") != std::string::npos &&
           log.find("download file(" + dir_ + "/none) finish, ret(11002)") != std::string::npos;
  })) << process_->Log("system");
}

// A client that takes two chunks and cancels: the call ends, its pipeline
// thread goes, and the server goes on serving.
// Calls that arrive together, more than the server keeps requests posted
// for, are all served while another call stalls: its client asked for a
// whole file and reads none of it.
TEST_F(DownloadE2eTest, CallsArrivingTogetherAreAllServedBesideAStalledOne) {
  const std::string content = Pattern(3 * kChunk + 100, 9);
  const std::string path = Put("many", content);
  const std::string big = Put("big", Pattern(256 * kChunk, 3));
  grpc::ClientContext stalled_ctx;
  // Cancelled once the others are done, each within its own hang bound.
  stalled_ctx.set_deadline(std::chrono::system_clock::now() + 2 * kHangBound);
  auto stalled_stub = data::DataService::NewStub(process_->Channel());
  auto stalled = stalled_stub->DownLoad(&stalled_ctx);
  ASSERT_TRUE(stalled->Write(DownloadHello(big)));
  ASSERT_TRUE(stalled->WritesDone());

  constexpr int kCalls = 24;
  std::vector<Result> results(kCalls);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i) {
    threads.emplace_back([this, &results, &path, i] { results[i] = Download(stub_.get(), {DownloadHello(path)}, true); });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kCalls; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(results[i].status.ok()) << results[i].status.error_message();
    ASSERT_EQ(4u, results[i].replies.size());
    for (size_t c = 0; c < 4; ++c) ExpectMiss(results[i].replies[c], content.substr(c * kChunk, kChunk));
  }
  stalled_ctx.TryCancel();
  EXPECT_EQ(grpc::StatusCode::CANCELLED, stalled->Finish().error_code());
}

TEST_F(DownloadE2eTest, CancelHalfWayEndsTheCallAndItsThreads) {
  pid_t pid = ServerPid();
  ASSERT_GT(pid, 0);
  // Sparse and larger than the call's memory share, so the pipeline is
  // still running (blocked on its share) when the client goes.
  std::string path = dir_ + "/big";
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ftruncate(fd, 320ll << 20));
  ASSERT_EQ(1, pwrite(fd, "x", 1, 0));
  close(fd);
  {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + kHangBound);
    auto stream = stub_->DownLoad(&ctx);
    ASSERT_TRUE(stream->Write(DownloadHello(path)));
    ASSERT_TRUE(stream->Write(FpMsg("")));
    ASSERT_TRUE(stream->Write(FpMsg("")));
    data::DownloadData d;
    ASSERT_TRUE(stream->Read(&d));
    ASSERT_TRUE(stream->Read(&d));
    EXPECT_EQ(1, d.flag());
    EXPECT_EQ(2, CountThreadsNamed(pid, "tl-dl-"));  // the reader and the hasher
    ctx.TryCancel();
    EXPECT_EQ(grpc::StatusCode::CANCELLED, stream->Finish().error_code());
  }
  EXPECT_TRUE(PollUntil([&] { return CountThreadsNamed(pid, "tl-dl-") == 0; }))
      << CountThreadsNamed(pid, "tl-dl-") << " pipeline threads left behind";
  EXPECT_TRUE(LogHas("download file(" + path + ") finish, ret(-1)"));

  // Still serving, and a finished call leaves no thread of its own either.
  int before = CountThreadsNamed(pid, "");
  std::string small = Put("small", Pattern(3 * kChunk, 3));
  Result r = Download(stub_.get(), {DownloadHello(small)}, true);
  EXPECT_TRUE(r.status.ok());
  EXPECT_EQ(3u, r.replies.size());
  EXPECT_TRUE(PollUntil([&] { return CountThreadsNamed(pid, "tl-dl-") == 0; }))
      << CountThreadsNamed(pid, "tl-dl-") << " pipeline threads left behind";
  EXPECT_GT(before, 0);
}

// No message is read past the last chunk: a client that sends more
// messages than chunks and keeps its side open still gets every reply and
// OK; and one that sends nothing more holds the call at that chunk.
TEST_F(DownloadE2eTest, NothingIsReadPastTheLastChunkAndASilentClientHoldsTheCall) {
  std::string content = Pattern(3 * kChunk + 10, 8);
  std::string path = Put("three", content);
  {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + kHangBound);
    auto stream = stub_->DownLoad(&ctx);
    ASSERT_TRUE(stream->Write(DownloadHello(path)));
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(stream->Write(FpMsg(Fp(content.substr(0, kChunk)))));
    std::vector<data::DownloadData> replies;
    data::DownloadData d;
    while (stream->Read(&d)) replies.push_back(d);
    grpc::Status st = stream->Finish();
    ASSERT_TRUE(st.ok()) << st.error_code();
    ASSERT_EQ(4u, replies.size());
    EXPECT_EQ(1, replies[0].type());
    for (size_t i = 1; i < 4; ++i) ExpectMiss(replies[i], content.substr(i * kChunk, kChunk));
  }
  {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + kHangBound);
    auto stream = stub_->DownLoad(&ctx);
    ASSERT_TRUE(stream->Write(DownloadHello(path)));
    ASSERT_TRUE(stream->Write(FpMsg("")));
    data::DownloadData d;
    ASSERT_TRUE(stream->Read(&d));
    ExpectMiss(d, content.substr(0, kChunk));
    // No second message: the second reply must not come. Looked for once
    // the client waits for it and the server's call thread sleeps.
    std::atomic<pid_t> reader_tid{0};
    std::atomic<bool> got{false};
    std::thread reader([&] {
      reader_tid = OwnThreadId();
      got = stream->Read(&d);
    });
    const pid_t server = ServerPid();
    auto asleep = [](pid_t pid, pid_t tid) { return ReadTaskState(pid, tid).state == 'S'; };
    EXPECT_TRUE(PollUntil([&] {
      std::vector<pid_t> calls = ThreadsNamed(server, "tl-call");
      return got || (reader_tid != 0 && asleep(getpid(), reader_tid) && !calls.empty() &&
                     std::all_of(calls.begin(), calls.end(), [&](pid_t tid) { return asleep(server, tid); }));
    }));
    EXPECT_FALSE(got.load()) << "a reply came before its message";
    // The reply that comes answers the message sent only now: a match.
    ASSERT_TRUE(stream->Write(FpMsg(Fp(content.substr(kChunk, kChunk)), 4, 5, 6)));
    stream->WritesDone();
    reader.join();
    EXPECT_TRUE(got.load());
    ExpectMatch(d, content.substr(kChunk, kChunk), 4, 5, 6);
    int n = 1;
    while (stream->Read(&d)) ++n;
    EXPECT_EQ(3, n);
    EXPECT_TRUE(stream->Finish().ok());
  }
}

// A read error while the client keeps its side open and sends nothing:
// the call still ends at once, CANCELLED, with no thread left behind. A
// call that waited for the client would end only at its deadline.
TEST_F(DownloadE2eTest, ReadErrorWithAClientThatStaysOpenEndsPromptly) {
  pid_t pid = ServerPid();
  ASSERT_GT(pid, 0);
  // A directory opens but fails its first read.
  std::string path = dir_ + "/a_dir";
  ASSERT_EQ(0, mkdir(path.c_str(), 0755));
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + kHangBound);
  auto stream = stub_->DownLoad(&ctx);
  ASSERT_TRUE(stream->Write(DownloadHello(path)));
  data::DownloadData d;
  EXPECT_FALSE(stream->Read(&d));
  EXPECT_EQ(grpc::StatusCode::CANCELLED, stream->Finish().error_code());
  EXPECT_TRUE(PollUntil([&] { return CountThreadsNamed(pid, "tl-dl-") == 0; }))
      << CountThreadsNamed(pid, "tl-dl-") << " pipeline threads left behind";
}

// A block device named by its path (flag 0) downloads like a file, chunk
// by chunk, and its changed blocks come by bitmap.
TEST_F(DownloadE2eTest, BlockDeviceByPath) {
  std::string content = Pattern(1 << 20, 21);
  content.replace(2 * kChunk, kChunk, std::string(kChunk, '\0'));
  std::string backing = Put("backing", content);
  LoopDevice loop(backing);
  if (loop.dev().empty()) GTEST_SKIP() << "losetup could not attach a loop device here";

  Result r = Download(stub_.get(), {DownloadHello(loop.dev(), 0), FpMsg(Fp(content.substr(0, kChunk)), 1, 2, 3)}, true);
  ASSERT_TRUE(r.status.ok()) << r.status.error_code();
  ASSERT_EQ(8u, r.replies.size());
  ExpectMatch(r.replies[0], content.substr(0, kChunk), 1, 2, 3);
  ExpectMiss(r.replies[1], content.substr(kChunk, kChunk));
  ExpectZero(r.replies[2]);
  for (size_t i = 3; i < 8; ++i) ExpectMiss(r.replies[i], content.substr(i * kChunk, kChunk));

  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + kHangBound);
  auto stream = stub_->BitMapDownLoad(&ctx);
  data::BitmapInfo info;
  info.set_fname(loop.dev());
  info.set_flag(0);
  info.set_slice_size(65536);
  info.set_hex_bitmap("0180");  // slices 0 and 15: the first and the last 64 KiB
  ASSERT_TRUE(stream->Write(info));
  stream->WritesDone();
  std::vector<data::RandomData> slices;
  data::RandomData d;
  while (stream->Read(&d)) slices.push_back(d);
  ASSERT_TRUE(stream->Finish().ok());
  ASSERT_EQ(2u, slices.size());
  EXPECT_EQ(0, slices[0].offset());
  EXPECT_TRUE(slices[0].data() == content.substr(0, 65536));
  EXPECT_EQ(15 * 65536, slices[1].offset());
  EXPECT_TRUE(slices[1].data() == content.substr(15 * 65536));
}

// Every chunk is charged to the limiter, sent or not: 4 MiB at 1 MiB/s
// fills four one-second windows, the first perhaps already under way, so
// it takes two seconds or more even when every chunk matches.
TEST(DownloadLimitE2eTest, SpeedLimitChargesMatchedChunksToo) {
  TremlowProcess process;
  TremlowOptions options;
  options.conf += "process_limit = 1\n";
  std::string error;
  ASSERT_TRUE(process.Start(options, &error)) << error;
  ASSERT_TRUE(process.WaitServing()) << process.Stderr();
  std::string dir = MakeTempDir("download_limit");
  std::string content = Pattern(4 * 1048576, 11);
  std::string path = dir + "/limited";
  WriteFile(path, content);
  std::vector<data::DownloadFpInfo> msgs = {DownloadHello(path)};
  for (size_t at = 0; at < content.size(); at += kChunk) msgs.push_back(FpMsg(Fp(content.substr(at, kChunk))));
  auto stub = data::DataService::NewStub(process.Channel());
  auto start = std::chrono::steady_clock::now();
  Result r = Download(stub.get(), msgs, true);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  RemoveTree(dir);
  ASSERT_TRUE(r.status.ok());
  ASSERT_EQ(32u, r.replies.size());
  for (const auto& d : r.replies) EXPECT_EQ(1, d.type());
  EXPECT_GE(seconds, 1.95);
}

// A server with room for two more threads only: a DownLoad call's own and
// at most one of its pipeline's two (gRPC may take one too). The call whose
// pipeline cannot start fails alone, its thread ends, and the server serves
// the next call. It runs under a uid of its own, so its RLIMIT_NPROC caps
// its own threads only (support/thread_limit.h).
TEST(DownloadThreadLimitE2eTest, ADownloadWhosePipelineCannotStartFailsAlone) {
  TremlowProcess process;
  TremlowOptions options;
  options.uid = FreshUid(getpid());
  std::string error;
  ASSERT_TRUE(process.Start(options, &error)) << error;
  ASSERT_TRUE(process.WaitServing()) << process.Describe();
  std::string dir = MakeTempDir("download_threads");
  ASSERT_EQ(0, chmod(dir.c_str(), 0755));
  const std::string content = Pattern(3 * kChunk + 5, 21);
  const std::string path = dir + "/served";
  WriteFile(path, content, 0644);
  auto stub = data::DataService::NewStub(process.Channel());
  auto expect_served = [&](const char* when) {
    SCOPED_TRACE(when);
    Result r = Download(stub.get(), {DownloadHello(path)}, true);
    ASSERT_TRUE(r.status.ok()) << r.status.error_code() << " " << process.Describe();
    ASSERT_EQ(4u, r.replies.size());
    for (size_t c = 0; c < 4; ++c) ExpectMiss(r.replies[c], content.substr(c * kChunk, kChunk));
  };
  // The threads gRPC serves calls with are there once one call was served.
  expect_served("before the limit");
  const pid_t pid = process.pid();
  auto no_call_threads = [pid] {
    return CountThreadsNamed(pid, "tl-call") == 0 && CountThreadsNamed(pid, "tl-dl-") == 0;
  };

  // Sparse and larger than a call's memory share: the reader stops at the
  // share, short of the end, so it cannot end and leave its room to the
  // hasher; the limit alone decides whether the hasher starts.
  const std::string beyond_share = dir + "/beyond_share";
  WriteFile(beyond_share, "", 0644);
  ASSERT_EQ(0, truncate(beyond_share.c_str(), 2 * fs::CallMemory::kCallShare));

  // gRPC's own threads come and go, so the room may turn out more than
  // meant (the call is served) or less (the call gets no thread, and is
  // refused): each try moves the room the other way, so the tries close in
  // on a pipeline that cannot start whatever gRPC holds.
  Result starved;
  int tries = 0;
  int room = 2;
  while (starved.status.error_code() != grpc::StatusCode::CANCELLED && tries++ < 30) {
    ASSERT_TRUE(PollUntil(no_call_threads));
    const int tasks = TasksOfUid(pid, options.uid);
    ASSERT_GT(tasks, 0);
    ASSERT_TRUE(SetTaskLimit(pid, options.uid, static_cast<rlim_t>(tasks + room)));
    starved = Download(stub.get(), {DownloadHello(beyond_share)}, true);
    ASSERT_TRUE(SetTaskLimit(pid, options.uid, RLIM_INFINITY));
    ASSERT_TRUE(process.Running()) << "try " << tries << ": " << process.Describe();
    const grpc::StatusCode code = starved.status.error_code();
    ASSERT_TRUE(code == grpc::StatusCode::OK || code == grpc::StatusCode::RESOURCE_EXHAUSTED ||
                code == grpc::StatusCode::CANCELLED)
        << "try " << tries << ": " << code << " " << starved.status.error_message();
    if (code == grpc::StatusCode::OK && room > 1) --room;
    if (code == grpc::StatusCode::RESOURCE_EXHAUSTED) ++room;
  }
  ASSERT_EQ(grpc::StatusCode::CANCELLED, starved.status.error_code()) << "no try left the pipeline without a thread";
  EXPECT_EQ("", starved.status.error_message());
  EXPECT_TRUE(starved.replies.empty());
  EXPECT_TRUE(PollUntil(no_call_threads)) << "a thread of the failed call is left";
  EXPECT_TRUE(PollUntil([&] {
    std::string log = process.Log("system");
    return log.find("Error: can not read file(" + beyond_share + "):can not start a reader thread") !=
               std::string::npos &&
           log.find("download file(" + beyond_share + ") finish, ret(" + std::to_string(BS_ERROR_BAD_STATUS) + ")") !=
               std::string::npos;
  })) << process.Log("system");
  expect_served("after the limit");
  RemoveTree(dir);
}

}  // namespace
