// gantrel keeps the real tremlow serving: a SIGKILL of the child gives a new
// child that serves on the same port.
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dataservice/data.grpc.pb.h"
#include "dataservice/tremlow_process.h"
#include "support/test_bounded.h"

namespace fs_test {
namespace {

std::string GantrelBinary() { return std::string(TREMLOW_BINARY_DIR) + "/src/supervisor/gantrel"; }

// The one tremlow child, once it is not other; -1 if none came.
pid_t WaitForOneChild(const TremlowProcess& p, pid_t other) {
  pid_t found = -1;
  PollUntil([&] {
    std::vector<pid_t> pids = p.Pids("/tremlow");
    if (pids.size() != 1 || pids[0] == other) return false;
    found = pids[0];
    return true;
  });
  return found;
}

bool SizeQueryWorks(const TremlowProcess& p) {
  auto stub = data::DataService::NewStub(p.Channel());
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + kHangBound);
  data::FileInfo req;
  req.set_fname("/etc/tremlow/tremlow.conf");
  data::FileSize resp;
  return stub->QueryFileSize(&ctx, req, &resp).ok() && resp.size() > 0;
}

TEST(SupervisedTremlow, KilledChildServesAgainOnItsPort) {
  TremlowProcess p;
  TremlowOptions opts;
  opts.supervisor = GantrelBinary();
  std::string err;
  ASSERT_TRUE(p.Start(opts, &err)) << err;
  ASSERT_TRUE(p.WaitServing()) << p.Stdout() << p.Stderr();
  ASSERT_TRUE(SizeQueryWorks(p));

  pid_t first = WaitForOneChild(p, -1);
  ASSERT_GT(first, 0);
  ASSERT_EQ(kill(first, SIGKILL), 0);

  pid_t second = WaitForOneChild(p, first);
  ASSERT_GT(second, 0) << "no new tremlow after SIGKILL";
  EXPECT_NE(second, first);
  ASSERT_TRUE(p.WaitServing());
  EXPECT_TRUE(SizeQueryWorks(p));
}

}  // namespace
}  // namespace fs_test
