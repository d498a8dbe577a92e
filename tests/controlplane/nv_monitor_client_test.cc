#include "controlplane/nv_monitor_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "controlplane/proxy_fixture.h"
#include "support/daemon_double.h"

namespace {

using daemon_double::JsonReply;
using proxy_test::Canon;

const char kPath[] = "/nv/common/monitor/";

class NvMonitorClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon_double::Options o;
    o.check_auth = false;
    d_.reset(new daemon_double::DaemonDouble(o));
    ASSERT_TRUE(d_->Start());
  }
  NvMonitorClient Client() { return NvMonitorClient("127.0.0.1", d_->port(), false); }
  std::unique_ptr<daemon_double::DaemonDouble> d_;
};

TEST_F(NvMonitorClientTest, AddItemSendsTheItemAndReadsTheId) {
  struct Case {
    daemon_double::Reply reply;
    int id;
  } cases[] = {
      {JsonReply("17"), 17},
      {JsonReply("{\"error\":{\"code\":5}}"), 0},
      {JsonReply(""), 0},
      {JsonReply("not json"), 0},
      {JsonReply("{}"), 0},
      {JsonReply("23", 500), 0},
      {JsonReply("{\"error\":\"x\"}"), 0},
  };
  for (const Case& c : cases) {
    d_->Route("PUT", kPath, c.reply);
    d_->ClearLog();
    EXPECT_EQ(Client().AddItem(4, "u\"1", "obj", "en", "\xe4\xb8\xad", "tn", -2),
              c.id)
        << c.reply.body;
    auto log = d_->Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "PUT");
    EXPECT_EQ(log[0].path, kPath);
    EXPECT_TRUE(log[0].raw_query.empty());
    EXPECT_EQ(log[0].headers.count("x-backupd-local-auth"), 0u);
    EXPECT_EQ(Canon(log[0].body),
              Canon("{\"root_id\":-2,\"module_type\":4,\"user_uuid\":\"u\\\"1\","
                    "\"op_en\":\"en\",\"op_cn\":\"\xe4\xb8\xad\",\"op_tn\":\"tn\","
                    "\"object\":\"obj\"}"));
  }
}

TEST_F(NvMonitorClientTest, UpdateStatusTextsAndErrors) {
  d_->Route("POST", kPath, JsonReply("{}"));
  const struct {
    int status;
    const char* text;
  } texts[] = {{1, "running"}, {2, "succeeded"}, {3, "failed"},
               {0, "unknown"}, {4, "unknown"},   {-1, "unknown"}};
  for (const auto& t : texts) {
    d_->ClearLog();
    EXPECT_TRUE(Client().UpdateStatus(9, t.status, 11, 50));
    ASSERT_EQ(d_->Log().size(), 1u);
    EXPECT_EQ(Canon(d_->Log()[0].body),
              Canon(std::string("{\"id\":9,\"status\":\"") + t.text +
                    "\",\"error_code\":11,\"progress\":50}"));
  }
  // An HTTP error is an error, also with a JSON body without "error".
  d_->Route("POST", kPath, JsonReply("{}", 500));
  EXPECT_FALSE(Client().UpdateStatus(9, 1, 0, 0));
  d_->Route("POST", kPath, JsonReply("{\"error\":{\"code\":0}}"));
  EXPECT_TRUE(Client().UpdateStatus(9, 1, 0, 0));
  d_->Route("POST", kPath, JsonReply("[1]"));
  EXPECT_TRUE(Client().UpdateStatus(9, 1, 0, 0));
  d_->Route("POST", kPath, JsonReply(""));
  EXPECT_FALSE(Client().UpdateStatus(9, 1, 0, 0));
}

TEST_F(NvMonitorClientTest, GetItemsAndNoService) {
  d_->Route("GET", kPath, JsonReply("[{\"id\":1}]"));
  EXPECT_EQ(Client().GetItems(), "[{\"id\":1}]");
  d_->Route("GET", kPath, JsonReply("{\"error\":{\"code\":2}}"));
  EXPECT_EQ(Client().GetItems(), "");
  daemon_double::Reply drop;
  drop.drop = true;
  d_->Route("GET", kPath, drop);
  EXPECT_EQ(Client().GetItems(), "");
  NvMonitorClient dead("127.0.0.1", proxy_test::DeadPort(), false);
  EXPECT_EQ(dead.GetItems(), "");
  EXPECT_EQ(dead.AddItem(1, "u", "o", "e", "c", "t", 0), 0);
  EXPECT_FALSE(dead.UpdateStatus(1, 1, 0, 0));
}

TEST_F(NvMonitorClientTest, OneObjectFromManyThreads) {
  d_->Route("PUT", kPath, JsonReply("5"));
  NvMonitorClient c = Client();
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i)
        if (c.AddItem(1, "u", "o", "e", "c", "t", i) != 5) ++bad;
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(d_->Log().size(), 120u);
}

}  // namespace
