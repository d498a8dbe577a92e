// Bad targets and bad messages against the real tremlow binary: a FIFO, a
// socket and a directory as targets, a NUL byte inside a name, and upload
// and download streams cut by a message that does not parse or that is
// over the receive limit. Every call answers at once with its failure,
// touches nothing it was not named, leaves no thread behind, and its log
// says what the client was told. And the DownLoad replies on the wire are
// byte for byte the generated serialisation of the replies.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "dataservice/data.grpc.pb.h"
#include "dataservice/tremlow_process.h"
#include "dataservice/tremlow_suite.h"
#include "support/test_bounded.h"

namespace {

using fs_test::CountThreadsNamed;
using fs_test::ReadFile;
using fs_test::TremlowSuite;
using fs_test::WriteFile;

// One streaming call of any method with raw bytes as messages, through
// gRPC's generic stub: it sends what no generated stub would. Every call is
// to be answered: its deadline is the hang bound.
class RawCall {
 public:
  RawCall(const std::shared_ptr<grpc::Channel>& channel, const std::string& method) : stub_(channel) {
    ctx_.set_deadline(std::chrono::system_clock::now() + kHangBound);
    call_ = stub_.PrepareCall(&ctx_, "/data.DataService/" + method, &cq_);
    call_->StartCall(this);
    started_ = Wait();
  }
  ~RawCall() {
    cq_.Shutdown();
    void* tag;
    bool ok;
    while (cq_.Next(&tag, &ok)) {
    }
  }

  bool Write(const std::string& bytes) {
    if (!started_) return false;
    grpc::Slice slice(bytes);
    grpc::ByteBuffer buffer(&slice, 1);
    call_->Write(buffer, this);
    return Wait();
  }
  template <typename Message>
  bool Send(const Message& msg) {
    return Write(msg.SerializeAsString());
  }
  void WritesDone() {
    if (!started_) return;
    call_->WritesDone(this);
    Wait();
  }
  // Every reply until the server's stream ends, then its status.
  grpc::Status Finish(size_t* replies) {
    std::vector<std::string> bytes;
    grpc::Status status = Finish(&bytes);
    *replies = bytes.size();
    return status;
  }
  grpc::Status Finish(std::vector<std::string>* replies) {
    grpc::ByteBuffer buffer;
    for (;;) {
      call_->Read(&buffer, this);
      if (!Wait()) break;
      std::vector<grpc::Slice> slices;
      std::string bytes;
      if (buffer.Dump(&slices).ok()) {
        for (const grpc::Slice& slice : slices) bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
      }
      replies->push_back(bytes);
    }
    grpc::Status status;
    call_->Finish(&status, this);
    Wait();
    return status;
  }

 private:
  bool Wait() {
    void* tag = nullptr;
    bool ok = false;
    return cq_.Next(&tag, &ok) && ok;
  }

  grpc::GenericStub stub_;
  grpc::ClientContext ctx_;
  grpc::CompletionQueue cq_;
  std::unique_ptr<grpc::GenericClientAsyncReaderWriter> call_;
  bool started_ = false;
};

// The streaming calls and the hello that names a target in each.
struct Call {
  const char* method;
  const char* finish;  // the start of its finish line, or null
  std::string (*hello)(const std::string& fname, int flag);
  std::string (*body)();  // one good message after the hello, or null
};

std::string UploadHello(const std::string& fname, int flag) {
  data::UploadData m;
  m.set_ctrl_code(1);
  m.mutable_file_info()->set_fname(fname);
  m.mutable_file_info()->set_file_type(flag);
  return m.SerializeAsString();
}
std::string UploadBody() {
  data::UploadData m;
  m.set_ctrl_code(2);
  m.set_data(std::string(1000, 'u'));
  return m.SerializeAsString();
}
std::string RandomHello(const std::string& fname, int flag) {
  data::RandomData m;
  m.set_fname(fname);
  m.set_flag(flag);
  return m.SerializeAsString();
}
std::string RandomBody() {
  data::RandomData m;
  m.set_offset(10);
  m.set_data(std::string(1000, 'r'));
  return m.SerializeAsString();
}
std::string DownloadHello(const std::string& fname, int flag) {
  data::DownloadFpInfo m;
  m.set_ctrl_code(1);
  m.mutable_file_info()->set_fname(fname);
  m.mutable_file_info()->set_file_type(flag);
  return m.SerializeAsString();
}
std::string DownloadBody() {
  data::DownloadFpInfo m;
  m.set_ctrl_code(2);
  return m.SerializeAsString();
}
std::string BitmapHello(const std::string& fname, int flag) {
  data::BitmapInfo m;
  m.set_fname(fname);
  m.set_flag(flag);
  m.set_slice_size(4096);
  m.set_hex_bitmap("ff");
  return m.SerializeAsString();
}

const Call kCalls[] = {
    {"Upload", "Info: finish upload file(", UploadHello, UploadBody},
    {"RandomUpload", "Info: finish random upload file(", RandomHello, RandomBody},
    {"DownLoad", "Info: download file(", DownloadHello, DownloadBody},
    {"BitMapDownLoad", nullptr, BitmapHello, nullptr},
};

// Bytes that no message parses from: field 31 with wire type 7.
const char kGarbage[] = "\xff\xff\xff\xff";

class HostileE2eTest : public TremlowSuite<HostileE2eTest> {
 protected:
  pid_t ServerPid() {
    std::vector<pid_t> pids = process_->Pids("/tremlow");
    return pids.empty() ? -1 : pids[0];
  }

  // The result of the finish line that begins with `prefix` + fname + ")",
  // waited for (bounded); "" when there is none.
  std::string FinishResult(const std::string& prefix, const std::string& fname) {
    const std::string head = prefix + fname + ")";
    std::string result;
    PollUntil([&] {
      std::string log = process_->Log("system");
      size_t at = log.find(head);
      if (at == std::string::npos) return false;
      size_t open = log.find('(', at + head.size());
      size_t close = log.find(')', open);
      if (open == std::string::npos || close == std::string::npos) return false;
      result = log.substr(open + 1, close - open - 1);
      return true;
    });
    return result;
  }

  // The server's own threads ("tl-": calls, pipelines, acceptors) once
  // they are down to `count` (bounded wait); gRPC's pools come and go.
  int OwnThreadsSettleAt(pid_t pid, int count) {
    int now = -1;
    PollUntil([&] {
      now = CountThreadsNamed(pid, "tl-");
      return now <= count;
    });
    return now;
  }

};

// A bound unix socket at `path`; closed with the returned descriptor.
int BindSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return -1;
  return fd;
}

TEST_F(HostileE2eTest, TargetsThatAreNoFileFailAtOnceAndLeaveNoThread) {
  pid_t pid = ServerPid();
  ASSERT_GT(pid, 0);
  std::string fifo = dir_ + "/fifo", sock = dir_ + "/sock", dir = dir_ + "/dir";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
  int sock_fd = BindSocket(sock);
  ASSERT_GE(sock_fd, 0);
  ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
  // One whole DownLoad first, so that whatever starts on first use has.
  WriteFile(dir_ + "/plain", "plain");
  {
    RawCall warm(process_->Channel(), "DownLoad");
    warm.Write(DownloadHello(dir_ + "/plain", 1));
    warm.WritesDone();
    size_t replies = 0;
    ASSERT_TRUE(warm.Finish(&replies).ok());
    ASSERT_EQ(1u, replies);
  }
  // Idle, the call and connection acceptors are the server's only own
  // threads; a finished call leaves none behind.
  EXPECT_EQ(1, CountThreadsNamed(pid, "tl-accept"));
  EXPECT_EQ(1, CountThreadsNamed(pid, "tl-listen"));
  int threads_before = OwnThreadsSettleAt(pid, 2);
  EXPECT_EQ(2, threads_before);

  for (const std::string& target : {fifo, sock, dir}) {
    SCOPED_TRACE(target);
    for (const Call& call : kCalls) {
      SCOPED_TRACE(call.method);
      // A call held on its target (an open that blocks) ends by its
      // deadline, not cancelled, and leaves its thread behind.
      RawCall raw(process_->Channel(), call.method);
      raw.Write(call.hello(target, 1));
      if (call.body != nullptr) raw.Write(call.body());
      raw.WritesDone();
      size_t replies = 0;
      grpc::Status s = raw.Finish(&replies);
      EXPECT_EQ(grpc::StatusCode::CANCELLED, s.error_code()) << s.error_message();
      EXPECT_EQ(0u, replies);
      if (call.finish != nullptr) {
        EXPECT_NE("0", FinishResult(call.finish, target));
      }
    }
    EXPECT_EQ(-1, QuerySize(target));
  }
  // Each refusal names its target.
  EXPECT_TRUE(LogHas("file(" + fifo + ") is a pipe or socket"));
  EXPECT_TRUE(LogHas("fopen file(" + fifo + ") failed, errno(6)"));
  EXPECT_TRUE(LogHas("file(" + dir + ") is a directory"));
  EXPECT_EQ(threads_before, OwnThreadsSettleAt(pid, threads_before)) << "threads left behind";
  close(sock_fd);
  // Nothing was created in their place.
  struct stat st;
  ASSERT_EQ(0, stat(fifo.c_str(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(0, stat(dir.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(HostileE2eTest, ANulInANameTouchesNothing) {
  const std::string kept = dir_ + "/p";
  const std::string original = "the file before the NUL, byte for byte";
  WriteFile(kept, original);
  const std::string bad = kept + std::string(1, '\0') + "x";
  // Flag 1 takes the path as it is, 0 waits for a device, 2 looks up a
  // serial: none may get past the NUL, and none waits. Each check of a
  // wait for a device is logged, the name up to its NUL, before the call
  // can end.
  const std::string serial = "SER";
  for (int flag : {1, 0, 2}) {
    for (const Call& call : kCalls) {
      SCOPED_TRACE(std::string(call.method) + " flag " + std::to_string(flag));
      RawCall raw(process_->Channel(), call.method);
      raw.Write(call.hello(flag == 2 ? serial + std::string(1, '\0') + "x" : bad, flag));
      if (call.body != nullptr) raw.Write(call.body());
      raw.WritesDone();
      size_t replies = 0;
      EXPECT_EQ(grpc::StatusCode::CANCELLED, raw.Finish(&replies).error_code());
      EXPECT_EQ(0u, replies);
      const std::string log = process_->Log("system");
      EXPECT_EQ(std::string::npos, log.find("check device(" + kept + ")")) << "waited for a device";
      EXPECT_EQ(std::string::npos, log.find("check device(" + serial + ")")) << "waited for a serial";
    }
  }
  EXPECT_EQ(-1, QuerySize(bad));
  {
    grpc::ClientContext ctx;
    data::FileInfo req;
    req.set_fname(bad);
    data::pReadAllResp resp;
    ASSERT_TRUE(stub_->gReadAll(&ctx, req, &resp).ok());
    EXPECT_TRUE(resp.has_error());
    EXPECT_TRUE(resp.data().empty());
  }
  {
    grpc::ClientContext ctx;
    data::FileInfo req;
    req.set_fname(dir_ + std::string(1, '\0') + "x");
    data::pDirChildren resp;
    ASSERT_TRUE(stub_->gGetChildren(&ctx, req, &resp).ok());
    EXPECT_TRUE(resp.has_error());
    EXPECT_EQ(0, resp.children_size());
  }
  EXPECT_EQ(original, ReadFile(kept));
  EXPECT_TRUE(LogHas("Error: the name(" + kept + "\\0x) holds a NUL byte"));
}

// A stream cut by a message that does not parse, or by one over the
// receive limit, fails to the client and in the log, every time.
TEST_F(HostileE2eTest, StreamsCutByABadMessageFailEveryTime) {
  struct Cut {
    const char* name;
    std::string bytes;
    grpc::StatusCode status;
  };
  data::UploadData big;
  big.set_ctrl_code(2);
  big.set_data(std::string((4 << 20) + 1000, 'b'));
  const Cut cuts[] = {
      {"garbage", kGarbage, grpc::StatusCode::CANCELLED},
      {"over the limit", big.SerializeAsString(), grpc::StatusCode::RESOURCE_EXHAUSTED},
  };
  int n = 0;
  for (const Cut& cut : cuts) {
    for (const Call& call : kCalls) {
      for (int attempt = 0; attempt < 5; ++attempt) {
        SCOPED_TRACE(std::string(call.method) + " cut by " + cut.name + " #" + std::to_string(attempt));
        std::string path = dir_ + "/cut-" + std::to_string(n++);
        WriteFile(path, std::string(1 << 20, 'c'));
        RawCall raw(process_->Channel(), call.method);
        raw.Write(call.hello(path, 1));
        if (call.body != nullptr) raw.Write(call.body());
        raw.Write(cut.bytes);
        if (call.body != nullptr) raw.Write(call.body());
        raw.WritesDone();
        size_t replies = 0;
        grpc::Status s = raw.Finish(&replies);
        EXPECT_EQ(cut.status, s.error_code()) << s.error_message();
        if (call.finish != nullptr) {
          std::string result = FinishResult(call.finish, path);
          EXPECT_FALSE(result.empty());
          EXPECT_NE("0", result);
        }
      }
    }
  }
  EXPECT_TRUE(LogHas("can not be parsed"));
}

// What DownLoad sends, read raw off the wire, against the generated
// serialisation of each reply: a chunk with its bytes (sent without a copy),
// a zero chunk, a match, and a short last chunk.
TEST_F(HostileE2eTest, DownloadRepliesAreTheGeneratedBytes) {
  const size_t kChunk = 131072;
  std::string first(kChunk, '\0'), last(1000, '\0');
  for (size_t i = 0; i < kChunk; ++i) first[i] = static_cast<char>(i * 13 + 1);
  for (size_t i = 0; i < last.size(); ++i) last[i] = static_cast<char>(i * 7 + 3);
  const std::string zero(kChunk, '\0'), third(kChunk, 'm');
  const std::string path = dir_ + "/wire";
  WriteFile(path, first + zero + third + last);

  // The fingerprints, as the server reports them on a first pass.
  std::vector<data::DownloadData> plain;
  grpc::ClientContext ctx;
  auto typed = stub_->DownLoad(&ctx);
  data::DownloadFpInfo hello;
  hello.set_ctrl_code(1);
  hello.mutable_file_info()->set_fname(path);
  hello.mutable_file_info()->set_file_type(1);
  ASSERT_TRUE(typed->Write(hello));
  typed->WritesDone();
  data::DownloadData d;
  while (typed->Read(&d)) plain.push_back(d);
  ASSERT_TRUE(typed->Finish().ok());
  ASSERT_EQ(4u, plain.size());

  // Second pass, raw: the third chunk is a match this time.
  data::DownloadFpInfo miss, match;
  miss.set_ctrl_code(2);
  match.set_ctrl_code(2);
  *match.mutable_fpinfo() = plain[2].fpinfo();
  match.mutable_fpinfo()->set_offset(77);
  match.mutable_fpinfo()->set_timestamp(88);
  RawCall raw(process_->Channel(), "DownLoad");
  ASSERT_TRUE(raw.Send(hello));
  ASSERT_TRUE(raw.Send(miss));
  ASSERT_TRUE(raw.Send(miss));
  ASSERT_TRUE(raw.Send(match));
  raw.WritesDone();
  std::vector<std::string> replies;
  ASSERT_TRUE(raw.Finish(&replies).ok());
  ASSERT_EQ(4u, replies.size());

  std::vector<data::DownloadData> expect(4);
  expect[0].mutable_fpinfo()->CopyFrom(plain[0].fpinfo());
  expect[0].set_data(first);
  expect[1].mutable_fpinfo()->CopyFrom(plain[1].fpinfo());
  expect[1].set_flag(1);
  expect[2].set_type(1);
  expect[2].mutable_fpinfo()->CopyFrom(match.fpinfo());
  expect[3].mutable_fpinfo()->CopyFrom(plain[3].fpinfo());
  expect[3].set_data(last);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(replies[i] == expect[i].SerializeAsString()) << replies[i].size() << " bytes";
  }
}

}  // namespace
