// What the real tremlow's children inherit: a command that gSystem runs and
// the rescan script, started while an upload, a random upload, a download
// and a bitmap download are each half-way through, hold none of those
// transfers' files, nor the server's log.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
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

using fs_test::DownloadHello;
using fs_test::ReadFile;
using fs_test::TremlowOptions;
using fs_test::TremlowSuite;
using fs_test::UploadBytes;
using fs_test::UploadHello;
using fs_test::WriteFile;

constexpr size_t kChunk = 131072;

// Lists the descriptors of the shell that runs it, then makes the device
// its caller waits for.
const char kRescanStub[] =
    "#!/bin/sh\n"
    "ls -l /proc/$$/fd > /opt/tremlow/rescan-fds.part\n"
    "mv /opt/tremlow/rescan-fds.part /opt/tremlow/rescan-fds\n"
    ": > /opt/tremlow/late-device\n";

// The calls are answered, or cancelled by the test: their deadline only
// catches a hang.
void Deadline(grpc::ClientContext* ctx) { ctx->set_deadline(std::chrono::system_clock::now() + kHangBound); }

class InheritedFdE2eTest : public TremlowSuite<InheritedFdE2eTest> {
 public:
  static TremlowOptions SuiteOptions() {
    TremlowOptions options;
    options.opt_files["rescan-scsi-bus.sh"] = kRescanStub;
    return options;
  }

 protected:
  // Each path named in `listing` (an "ls -l /proc/PID/fd") fails the test.
  void ExpectNoneHeld(const std::string& listing, const std::vector<std::string>& paths) {
    // Standard output proves the listing is of the child's descriptors.
    EXPECT_NE(std::string::npos, listing.find(" 1 -> ")) << listing;
    for (const std::string& path : paths) {
      EXPECT_EQ(std::string::npos, listing.find(path)) << path << " in\n" << listing;
    }
  }
};

TEST_F(InheritedFdE2eTest, ChildrenHoldNoFileOfTheTransfersInProgress) {
  const std::string uploaded = dir_ + "/uploaded";
  const std::string random_uploaded = dir_ + "/random-uploaded";
  const std::string downloaded = dir_ + "/downloaded";
  const std::string bitmapped = dir_ + "/bitmapped";
  // The log as the server's namespace names it.
  const std::vector<std::string> paths = {uploaded, random_uploaded, downloaded, bitmapped, "/var/log/tremlow/"};
  WriteFile(downloaded, std::string(8 * kChunk, 'd'));
  // Sparse, and far more than the flow control lets through unread: the
  // call stays at its first slices while the client reads no further.
  {
    int fd = open(bitmapped.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, 1024 * kChunk));
    close(fd);
  }

  grpc::ClientContext upload_ctx;
  Deadline(&upload_ctx);
  data::CommonResult upload_result;
  auto upload = stub_->Upload(&upload_ctx, &upload_result);
  ASSERT_TRUE(upload->Write(UploadHello(uploaded, 1)));
  ASSERT_TRUE(upload->Write(UploadBytes(std::string(kChunk, 'u'))));
  ASSERT_TRUE(LogHas("Info: Start upload file(" + uploaded + ")"));

  grpc::ClientContext random_ctx;
  Deadline(&random_ctx);
  data::CommonResult random_result;
  auto random = stub_->RandomUpload(&random_ctx, &random_result);
  data::RandomData range;
  range.set_fname(random_uploaded);
  range.set_flag(1);
  ASSERT_TRUE(random->Write(range));
  range.set_data(std::string(1000, 'r'));
  ASSERT_TRUE(random->Write(range));
  ASSERT_TRUE(PollUntil([&] {
    struct stat st;
    return stat(random_uploaded.c_str(), &st) == 0 && st.st_size == 1000;
  })) << "the server never wrote the range";

  grpc::ClientContext download_ctx;
  Deadline(&download_ctx);
  auto download = stub_->DownLoad(&download_ctx);
  ASSERT_TRUE(download->Write(DownloadHello(downloaded)));
  data::DownloadFpInfo no_fingerprint;
  no_fingerprint.set_ctrl_code(2);
  ASSERT_TRUE(download->Write(no_fingerprint));
  data::DownloadData chunk;
  ASSERT_TRUE(download->Read(&chunk));

  grpc::ClientContext bitmap_ctx;
  Deadline(&bitmap_ctx);
  auto bitmap = stub_->BitMapDownLoad(&bitmap_ctx);
  data::BitmapInfo info;
  info.set_fname(bitmapped);
  info.set_flag(1);
  info.set_slice_size(static_cast<int32_t>(kChunk));
  info.set_hex_bitmap(std::string(256, 'f'));
  ASSERT_TRUE(bitmap->Write(info));
  ASSERT_TRUE(bitmap->WritesDone());
  data::RandomData slice;
  ASSERT_TRUE(bitmap->Read(&slice));

  {
    SCOPED_TRACE("gSystem");
    grpc::ClientContext ctx;
    Deadline(&ctx);
    data::pSystemReq req;
    req.set_cmd("ls -l /proc/$$/fd");
    data::pSystemResp resp;
    ASSERT_TRUE(stub_->gSystem(&ctx, req, &resp).ok());
    ASSERT_FALSE(resp.has_error()) << resp.error().err_desc();
    ExpectNoneHeld(resp.result(), paths);
  }
  {
    SCOPED_TRACE("rescan");
    // A device that shows up only after a rescan: the script runs, makes
    // it, and the download of the (empty) device goes on after one wait.
    const std::string listing = process_->opt_dir() + "/rescan-fds";
    unlink(listing.c_str());
    grpc::ClientContext ctx;
    Deadline(&ctx);
    auto waiting = stub_->DownLoad(&ctx);
    ASSERT_TRUE(waiting->Write(DownloadHello("/opt/tremlow/late-device", 0)));
    ASSERT_TRUE(waiting->WritesDone());
    data::DownloadData none;
    EXPECT_FALSE(waiting->Read(&none));
    grpc::Status s = waiting->Finish();
    EXPECT_TRUE(s.ok()) << s.error_code();
    ExpectNoneHeld(ReadFile(listing), paths);
  }

  for (grpc::ClientContext* ctx : {&upload_ctx, &random_ctx, &download_ctx, &bitmap_ctx}) ctx->TryCancel();
  upload->Finish();
  random->Finish();
  download->Finish();
  bitmap->Finish();
}

}  // namespace
