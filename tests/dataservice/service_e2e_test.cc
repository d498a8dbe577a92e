// The upload and utility calls through the real tremlow binary and the
// generated client stub: results, error conventions, holes and tails, block
// devices by path and by serial, and the device wait with its rescans.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "dataservice/data.grpc.pb.h"
#include "dataservice/tremlow_process.h"
#include "dataservice/tremlow_suite.h"
#include "dataservice/wire_messages.h"
#include "support/test_bounded.h"

namespace {

using fs_test::CountOf;
using fs_test::UploadBytes;
using fs_test::UploadHello;
using fs_test::ReadFile;
using fs_test::LoopDevice;
using fs_test::TremlowOptions;
using fs_test::TremlowProcess;
using fs_test::TremlowSuite;
using fs_test::WriteFile;

constexpr size_t kChunk = 131072;

// Records every call, with the time, in /opt/tremlow/rescan-calls.
const char kRescanStub[] =
    "#!/bin/sh\n"
    "echo \"$(date +%s.%N) $*\" >> /opt/tremlow/rescan-calls\n";

data::UploadData Skip() {
  data::UploadData m;
  m.set_ctrl_code(2);
  m.set_flag(1);
  return m;
}

data::RandomData Range(const std::string& fname, int flag, int64_t offset, const std::string& bytes) {
  data::RandomData m;
  m.set_fname(fname);
  m.set_flag(flag);
  m.set_offset(offset);
  m.set_data(bytes);
  return m;
}

// Every call here is answered, or ended by the test: its deadline catches a
// hang.
void Deadline(grpc::ClientContext* ctx) { ctx->set_deadline(std::chrono::system_clock::now() + kHangBound); }

template <typename Msg, typename Start>
grpc::Status Stream(Start start, const std::vector<Msg>& msgs, data::CommonResult* result) {
  grpc::ClientContext ctx;
  Deadline(&ctx);
  auto writer = start(&ctx, result);
  for (const Msg& m : msgs) {
    if (!writer->Write(m)) break;
  }
  writer->WritesDone();
  return writer->Finish();
}

class ServiceE2eTest : public TremlowSuite<ServiceE2eTest> {
 public:
  static TremlowOptions SuiteOptions() {
    TremlowOptions options;
    options.private_disk_dir = true;
    options.opt_files["rescan-scsi-bus.sh"] = kRescanStub;
    return options;
  }

 protected:
  grpc::Status Upload(const std::vector<data::UploadData>& msgs, data::CommonResult* result) {
    return Stream<data::UploadData>(
        [&](grpc::ClientContext* ctx, data::CommonResult* r) { return stub_->Upload(ctx, r); }, msgs, result);
  }
  grpc::Status RandomUpload(const std::vector<data::RandomData>& msgs, data::CommonResult* result) {
    return Stream<data::RandomData>(
        [&](grpc::ClientContext* ctx, data::CommonResult* r) { return stub_->RandomUpload(ctx, r); }, msgs,
        result);
  }

  std::string RescanCalls() { return ReadFile(process_->opt_dir() + "/rescan-calls"); }

};

TEST_F(ServiceE2eTest, UploadWritesChunksHolesAndTheWholeLength) {
  const std::string a(100, 'a'), b(100, 'b');
  struct Case {
    const char* name;
    std::vector<data::UploadData> body;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {"hello-only", {}, ""},
      {"write-skip-write", {UploadBytes(a), Skip(), UploadBytes(b)}, a + std::string(kChunk, '\0') + b},
      // A trailing skip still counts: the tail of zeros must come back.
      {"trailing-skips", {UploadBytes(a), Skip(), Skip()}, a + std::string(2 * kChunk, '\0')},
      {"skips-only", {Skip()}, std::string(kChunk, '\0')},
      {"empty-data", {UploadBytes(""), UploadBytes(a)}, a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_ + "/" + c.name;
    WriteFile(path, std::string(5 * kChunk, 'x'));  // truncated first
    std::vector<data::UploadData> msgs = {UploadHello(path, 1)};
    msgs.insert(msgs.end(), c.body.begin(), c.body.end());
    data::CommonResult result;
    result.set_err_code(77);
    grpc::Status s = Upload(msgs, &result);
    ASSERT_TRUE(s.ok()) << s.error_code() << " " << s.error_message();
    EXPECT_EQ(0, result.err_code());
    EXPECT_TRUE(ReadFile(path) == c.expect) << "size " << ReadFile(path).size();
  }
}

TEST_F(ServiceE2eTest, UploadFailuresAreCancelledWithAnEmptyMessage) {
  std::string untouched = dir_ + "/untouched";
  data::UploadData no_code = UploadHello(untouched, 1);
  no_code.set_ctrl_code(0);
  struct Case {
    const char* name;
    std::vector<data::UploadData> msgs;
    const char* log;
  };
  const std::vector<Case> cases = {
      {"no hello", {}, "Error: can not get hello info"},
      {"ctrl_code 0", {no_code, UploadBytes("zz")}, "the first message code(0) is abnormal"},
      {"unopenable", {UploadHello(dir_ + "/no/such/dir/f", 1), UploadBytes("zz")}, "Error: get seq writer failed"},
      // Buffered bytes that cannot be flushed at the end are no success.
      {"final flush fails", {UploadHello("/dev/full", 1), UploadBytes("lost")}, "Error: close file(/dev/full) failed"},
      // More than the writer buffers, so a write itself fails.
      {"write fails",
       {UploadHello("/dev/full", 1), UploadBytes(std::string(3 << 20, 'w')), UploadBytes(std::string(3 << 20, 'w'))},
       "Error: write faied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    data::CommonResult result;
    grpc::Status s = Upload(c.msgs, &result);
    EXPECT_EQ(grpc::StatusCode::CANCELLED, s.error_code());
    EXPECT_EQ("", s.error_message());
    EXPECT_TRUE(LogHas(c.log)) << c.log;
  }
  EXPECT_NE(0, access(untouched.c_str(), F_OK));
}

TEST_F(ServiceE2eTest, ClientThatBreaksOffAnUploadIsAFailure) {
  for (const char* call : {"upload", "random upload"}) {
    SCOPED_TRACE(call);
    std::string path = dir_ + "/broken-" + std::string(call[0] == 'u' ? "seq" : "random");
    grpc::ClientContext ctx;
    Deadline(&ctx);
    data::CommonResult result;
    if (call[0] == 'u') {
      auto writer = stub_->Upload(&ctx, &result);
      ASSERT_TRUE(writer->Write(UploadHello(path, 1)));
      ASSERT_TRUE(writer->Write(UploadBytes(std::string(1000, 'p'))));
      ASSERT_TRUE(LogHas("Info: Start upload file(" + path + ")"));
      ctx.TryCancel();
      writer->Finish();
    } else {
      auto writer = stub_->RandomUpload(&ctx, &result);
      ASSERT_TRUE(writer->Write(Range(path, 1, 0, "")));
      ASSERT_TRUE(writer->Write(Range(path, 1, 0, std::string(1000, 'p'))));
      // Broken off once the server has written the range it was sent.
      ASSERT_TRUE(PollUntil([&] {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && st.st_size == 1000;
      })) << "the server never wrote the range";
      ctx.TryCancel();
      writer->Finish();
    }
    EXPECT_TRUE(LogHas("Info: finish " + std::string(call) + " file(" + path + ") result(11125)"))
        << process_->Log("system");
  }
  // The server stays healthy.
  EXPECT_EQ(-1, QuerySize(dir_ + "/none"));
}

TEST_F(ServiceE2eTest, RandomUploadWritesRangesAtOffsets) {
  std::string kept = dir_ + "/kept", grown = dir_ + "/grown", truncated = dir_ + "/truncated";
  WriteFile(kept, std::string(1000, 'k'));
  WriteFile(truncated, std::string(1000, 't'));
  data::CommonResult result;

  // Flag 1 keeps the contents outside the ranges; the hello's data is unused.
  ASSERT_TRUE(RandomUpload({Range(kept, 1, 0, "hello-data"), Range(kept, 0, 10, "XY"), Range(kept, 0, 998, "ZZ")},
                           &result)
                  .ok());
  std::string expect(1000, 'k');
  expect.replace(10, 2, "XY");
  expect.replace(998, 2, "ZZ");
  EXPECT_EQ(expect, ReadFile(kept));
  EXPECT_EQ(0, result.err_code());

  // Offsets past the end leave holes.
  ASSERT_TRUE(RandomUpload({Range(grown, 1, 0, ""), Range(grown, 1, 5000, "end"), Range(grown, 1, 100, "mid")},
                           &result)
                  .ok());
  expect = std::string(5003, '\0');
  expect.replace(5000, 3, "end");
  expect.replace(100, 3, "mid");
  EXPECT_EQ(expect, ReadFile(grown));

  // Flag 0 on an existing regular file truncates it first.
  ASSERT_TRUE(RandomUpload({Range(truncated, 0, 0, ""), Range(truncated, 0, 4, "new")}, &result).ok());
  EXPECT_EQ(std::string(4, '\0') + "new", ReadFile(truncated));
}

TEST_F(ServiceE2eTest, RandomUploadFailures) {
  std::string file = dir_ + "/f";
  WriteFile(file, "0123456789");
  struct Case {
    const char* name;
    std::vector<data::RandomData> msgs;
    const char* log;
  };
  const std::vector<Case> cases = {
      {"no hello", {}, "Error: can not get hello info"},
      {"writer not made", {Range(dir_ + "/no/dir/f", 1, 0, ""), Range("", 0, 0, "x")},
       "failed to make random writer"},
      {"negative offset", {Range(file, 1, 0, ""), Range(file, 1, 2, "ab"), Range(file, 1, -1, "cd")},
       "failed to write: invalid offset(-1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    data::CommonResult result;
    grpc::Status s = RandomUpload(c.msgs, &result);
    EXPECT_EQ(grpc::StatusCode::CANCELLED, s.error_code());
    EXPECT_EQ("", s.error_message());
    EXPECT_TRUE(LogHas(c.log)) << c.log;
  }
  // What came before the bad offset stays written.
  EXPECT_EQ("01ab456789", ReadFile(file));
}

TEST_F(ServiceE2eTest, QueryFileSizeByPathOrSerial) {
  std::string file = dir_ + "/sized", fifo = dir_ + "/fifo";
  WriteFile(file, std::string(4321, 's'));
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
  std::string link = process_->disk_by_id_dir() + "/ata-FILE_QSZ42";
  ASSERT_EQ(0, symlink(file.c_str(), link.c_str()));
  std::string calls_before = RescanCalls();

  EXPECT_EQ(4321, QuerySize(file));
  EXPECT_EQ(4321, QuerySize("QSZ42"));
  EXPECT_EQ(4321, QuerySize("FILE_QSZ42"));
  EXPECT_EQ(-1, QuerySize("QSZ4"));  // looked up once, no wait
  EXPECT_EQ(-1, QuerySize(""));
  EXPECT_EQ(-1, QuerySize(dir_ + "/missing"));
  EXPECT_EQ(-1, QuerySize(fifo));  // answers at once, not when a writer comes
  EXPECT_EQ(calls_before, RescanCalls());
  unlink(link.c_str());
}

TEST_F(ServiceE2eTest, GetChildrenListsNamesAndModes) {
  ASSERT_EQ(0, mkdir((dir_ + "/sub").c_str(), 0750));
  ASSERT_EQ(0, mkdir((dir_ + "/empty").c_str(), 0755));
  WriteFile(dir_ + "/plain", "p", 0604);
  ASSERT_EQ(0, symlink("plain", (dir_ + "/link").c_str()));

  auto children = [&](const std::string& name, data::pDirChildren* resp) {
    grpc::ClientContext ctx;
    Deadline(&ctx);
    data::FileInfo req;
    req.set_fname(name);
    return stub_->gGetChildren(&ctx, req, resp);
  };

  data::pDirChildren resp;
  ASSERT_TRUE(children(dir_, &resp).ok());
  EXPECT_FALSE(resp.has_error());
  ASSERT_EQ(4, resp.children_size());
  for (const data::pDirChild& c : resp.children()) {
    struct stat st;
    ASSERT_EQ(0, lstat((dir_ + "/" + c.fname()).c_str(), &st)) << c.fname();
    EXPECT_EQ(static_cast<int32_t>(st.st_mode), c.mode()) << c.fname();
  }

  data::pDirChildren empty;
  ASSERT_TRUE(children(dir_ + "/empty", &empty).ok());
  EXPECT_EQ(0, empty.children_size());
  EXPECT_FALSE(empty.has_error());

  for (const std::string& bad : {dir_ + "/plain", dir_ + "/missing"}) {
    data::pDirChildren failed;
    ASSERT_TRUE(children(bad, &failed).ok());
    EXPECT_EQ(0, failed.children_size()) << bad;
    ASSERT_TRUE(failed.has_error()) << bad;
    EXPECT_NE(0, failed.error().err_code()) << bad;
    EXPECT_FALSE(failed.error().err_desc().empty()) << bad;
  }
}

TEST_F(ServiceE2eTest, SystemRunsTheCommandLine) {
  struct Case {
    std::string cmd;
    std::string result;
    bool error;
  };
  const Case cases[] = {
      {"echo hello; echo world", "hello\nworld\n", false},
      {"false", "", false},  // the exit status is not looked at
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    grpc::ClientContext ctx;
    Deadline(&ctx);
    data::pSystemReq req;
    req.set_cmd(c.cmd);
    data::pSystemResp resp;
    ASSERT_TRUE(stub_->gSystem(&ctx, req, &resp).ok());
    EXPECT_EQ(c.result, resp.result());
    EXPECT_EQ(c.error, resp.has_error());
    if (c.error) {
      EXPECT_NE(0, resp.error().err_code());
      EXPECT_EQ("sh: " + c.cmd + " failed.", resp.error().err_desc());
    }
  }
}

TEST_F(ServiceE2eTest, ReadAllAnswersTheWholeFile) {
  std::string content;
  for (int i = 0; i < 70000; ++i) content.push_back(static_cast<char>(i * 7));
  WriteFile(dir_ + "/bin", content);
  WriteFile(dir_ + "/empty", "");
  auto read_all = [&](const std::string& name, data::pReadAllResp* resp) {
    grpc::ClientContext ctx;
    Deadline(&ctx);
    data::FileInfo req;
    req.set_fname(name);
    return stub_->gReadAll(&ctx, req, resp);
  };
  data::pReadAllResp bin, empty, missing;
  ASSERT_TRUE(read_all(dir_ + "/bin", &bin).ok());
  EXPECT_FALSE(bin.has_error());
  EXPECT_TRUE(bin.data() == content);
  ASSERT_TRUE(read_all(dir_ + "/empty", &empty).ok());
  EXPECT_FALSE(empty.has_error());
  EXPECT_TRUE(empty.data().empty());
  ASSERT_TRUE(read_all(dir_ + "/missing", &missing).ok());
  ASSERT_TRUE(missing.has_error());
  EXPECT_EQ(11002, missing.error().err_code());
  EXPECT_TRUE(missing.data().empty());
}

TEST_F(ServiceE2eTest, DirectoryCallsAreUnimplemented) {
  {
    grpc::ClientContext ctx;
    Deadline(&ctx);
    data::ScanDirRequest req;
    req.set_basic_dir(dir_);
    data::ScanDirResult resp;
    grpc::Status s = stub_->ScanDir(&ctx, req, &resp);
    EXPECT_EQ(grpc::StatusCode::UNIMPLEMENTED, s.error_code());
    EXPECT_EQ("", s.error_message());
  }
  {
    grpc::ClientContext ctx;
    Deadline(&ctx);
    data::CreateDirRequest req;
    req.set_basic_dir_path(dir_);
    req.set_relative_dir_path("x");
    data::CommonResult resp;
    grpc::Status s = stub_->CreateDir(&ctx, req, &resp);
    EXPECT_EQ(grpc::StatusCode::UNIMPLEMENTED, s.error_code());
    EXPECT_EQ("", s.error_message());
  }
  EXPECT_NE(0, access((dir_ + "/x").c_str(), F_OK));
}

// Reads the device itself, not its backing file.
std::string ReadDevice(const std::string& dev, size_t len) {
  std::string out(len, '\0');
  int fd = open(dev.c_str(), O_RDONLY);
  if (fd < 0) return "";
  ssize_t n = pread(fd, &out[0], len, 0);
  close(fd);
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

TEST_F(ServiceE2eTest, BlockDeviceByPathAndBySerial) {
  constexpr size_t kSize = 4 << 20;
  WriteFile(dir_ + "/backing", std::string(kSize, 'E'));
  LoopDevice loop(dir_ + "/backing");
  if (loop.dev().empty()) GTEST_SKIP() << "losetup could not attach a loop device here";
  std::string link = process_->disk_by_id_dir() + "/virtio-LOOPSER77";
  ASSERT_EQ(0, symlink(loop.dev().c_str(), link.c_str()));
  ASSERT_EQ(0, symlink(loop.dev().c_str(), (link + "-part1").c_str()));

  EXPECT_EQ(static_cast<int64_t>(kSize), QuerySize(loop.dev()));
  EXPECT_EQ(static_cast<int64_t>(kSize), QuerySize("LOOPSER77"));

  // By path (flag 0): written from offset 0, a skip keeps the bytes, a
  // trailing skip does not resize the device.
  const std::string a(kChunk, 'A'), b(1000, 'B');
  data::CommonResult result;
  ASSERT_TRUE(Upload({UploadHello(loop.dev(), 0), UploadBytes(a), Skip(), UploadBytes(b), Skip()}, &result).ok());
  std::string expect(kSize, 'E');
  expect.replace(0, a.size(), a);
  expect.replace(2 * kChunk, b.size(), b);
  EXPECT_TRUE(ReadDevice(loop.dev(), kSize) == expect);
  EXPECT_EQ(static_cast<int64_t>(kSize), QuerySize(loop.dev()));

  // By serial (flag 2): the whole-disk entry, not the partition's.
  ASSERT_TRUE(Upload({UploadHello("LOOPSER77", 2), Skip(), UploadBytes("serial")}, &result).ok());
  expect.replace(kChunk, 6, "serial");
  EXPECT_TRUE(ReadDevice(loop.dev(), kSize) == expect);
  EXPECT_TRUE(LogHas("name[LOOPSER77][2]"));

  // Positional writes by serial keep the rest of the device.
  ASSERT_TRUE(RandomUpload({Range("LOOPSER77", 2, 0, ""), Range("", 0, 3 * kChunk + 5, "rnd")}, &result).ok());
  expect.replace(3 * kChunk + 5, 3, "rnd");
  EXPECT_TRUE(ReadDevice(loop.dev(), kSize) == expect);
  EXPECT_EQ(0, result.err_code());
  EXPECT_EQ(static_cast<int64_t>(kSize), QuerySize(loop.dev()));
  unlink((link + "-part1").c_str());
  unlink(link.c_str());
}

// The only slow test (~18 s): a missing device, an empty serial and a hello
// without a target all wait through six rescans, in parallel.
TEST_F(ServiceE2eTest, MissingTargetsWaitSixRescansThenFail) {
  std::string victim = dir_ + "/victim";
  WriteFile(victim, "keep");
  // Listed first or not, an empty serial must not pick this disk.
  ASSERT_EQ(0, symlink(victim.c_str(), (process_->disk_by_id_dir() + "/ata-ANY_DISK").c_str()));
  unlink((process_->opt_dir() + "/rescan-calls").c_str());

  const std::string missing = "/dev/tremlow-test-missing-dev";
  data::UploadData no_target;
  no_target.set_ctrl_code(1);
  struct Run {
    std::vector<data::UploadData> upload;
    std::vector<data::RandomData> random;
    grpc::Status status;
  };
  std::vector<Run> runs(4);
  runs[0].upload = {UploadHello(missing, 0), UploadBytes("x")};
  runs[1].upload = {UploadHello("", 2), UploadBytes("overwrite")};
  runs[2].upload = {no_target, UploadBytes("x")};
  runs[3].random = {Range("", 2, 0, ""), Range("", 2, 0, "overwrite")};
  std::vector<std::thread> threads;
  for (Run& r : runs) {
    threads.emplace_back([&r] {
      auto stub = data::DataService::NewStub(process_->Channel());
      data::CommonResult result;
      if (!r.upload.empty()) {
        r.status = Stream<data::UploadData>(
            [&](grpc::ClientContext* ctx, data::CommonResult* res) { return stub->Upload(ctx, res); }, r.upload,
            &result);
      } else {
        r.status = Stream<data::RandomData>(
            [&](grpc::ClientContext* ctx, data::CommonResult* res) { return stub->RandomUpload(ctx, res); },
            r.random, &result);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const Run& r : runs) EXPECT_EQ(grpc::StatusCode::CANCELLED, r.status.error_code());
  EXPECT_EQ("keep", ReadFile(victim));

  std::string log = process_->Log("system");
  EXPECT_EQ(6, CountOf(log, "check device(" + missing + ")..."));
  EXPECT_EQ(18, CountOf(log, "check device()..."));
  EXPECT_TRUE(LogHas("can not get fname()"));
  EXPECT_EQ(3, CountOf(log, "Error: get seq writer failed: found fname"));

  // 24 rescans, each with "-u"; one caller's six are 3 s apart, so the first
  // and the last lie at least 15 s apart.
  std::string calls = RescanCalls();
  EXPECT_EQ(24, CountOf(calls, " -u\n"));
  double first = 0, last = 0;
  ASSERT_EQ(1, sscanf(calls.c_str(), "%lf", &first));
  size_t last_line = calls.rfind('\n', calls.size() - 2);
  ASSERT_NE(std::string::npos, last_line);
  ASSERT_EQ(1, sscanf(calls.c_str() + last_line + 1, "%lf", &last));
  EXPECT_GE(last - first, 15.0);
  unlink((process_->disk_by_id_dir() + "/ata-ANY_DISK").c_str());
}

}  // namespace
