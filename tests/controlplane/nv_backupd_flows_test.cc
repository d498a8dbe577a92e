// Control daemon operations of several requests, the URL helpers and the
// network-type flags.
#include <gtest/gtest.h>

#include <time.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "controlplane/nv_backupd_proxy.h"
#include "controlplane/nv_storaged_proxy.h"
#include "controlplane/proxy_fixture.h"
#include "controlplane/proxy_table.h"
#include "support/private_netns.h"

namespace {

using daemon_double::JsonReply;
using proxy_test::Canon;
using proxy_test::ProxyTest;

class NvBackupdFlowTest : public ProxyTest {
 protected:
  std::vector<daemon_double::Request> Puts(const char* path) {
    return d().Log("PUT", path);
  }
};

const char kHostRow[] =
    "{\"total\":1,\"rows\":[{\"uuid\":\"h\",\"state\":\"new\",\"online\":false,"
    "\"modules\":[\"m0\"],\"extended_attrs\":{\"state\":\"offline\",\"k\":1}}]}";

TEST_F(NvBackupdFlowTest, HostUpdateStatusWritesTheWholeRowBack) {
  d().Route("GET", "/zq/r/v2/hosts", JsonReply(kHostRow));
  d().Route("PUT", "/zq/r/hosts", JsonReply("{}"));
  NvBackupdProxy c("");
  EXPECT_TRUE(c.HostUpdateStatus("h", true));
  EXPECT_TRUE(c.HostUpdateStatus("h", false));
  auto puts = Puts("/zq/r/hosts");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].query.at("uuid"), "h");
  EXPECT_EQ(Canon(puts[0].body),
            Canon("{\"uuid\":\"h\",\"state\":\"registered\",\"online\":true,"
                  "\"modules\":[\"m0\"],\"extended_attrs\":{\"state\":\"online\","
                  "\"k\":1}}"));
  EXPECT_EQ(Canon(puts[1].body),
            Canon("{\"uuid\":\"h\",\"state\":\"new\",\"online\":false,"
                  "\"modules\":[\"m0\"],\"extended_attrs\":{\"state\":\"offline\","
                  "\"k\":1}}"));
  // A host the daemon does not list: false, nothing sent.
  d().Route("GET", "/zq/r/v2/hosts", JsonReply("{\"total\":0,\"rows\":[]}"));
  EXPECT_FALSE(c.HostUpdateStatus("h", true));
  EXPECT_EQ(Puts("/zq/r/hosts").size(), 2u);
}

TEST_F(NvBackupdFlowTest, ResourceUpdateStatusAndInstanceAdd) {
  const char row[] =
      "{\"total\":1,\"rows\":[{\"uuid\":\"r\",\"extended_attrs\":{\"state\":"
      "\"online\"}}]}";
  d().Route("GET", "/zq/r/v2/instances", JsonReply(row));
  d().Route("PUT", "/zq/r/v2/instances", JsonReply("{}"));
  d().Route("POST", "/zq/r/v2/instances", JsonReply("{}"));
  NvBackupdProxy c("");
  EXPECT_TRUE(c.ResourceUpdateStatus("r", true));   // already online
  EXPECT_TRUE(c.InstanceAdd("r", "{\"i\":1}"));     // online: nothing to do
  EXPECT_TRUE(Puts("/zq/r/v2/instances").empty());
  EXPECT_TRUE(c.ResourceUpdateStatus("r", false));
  auto puts = Puts("/zq/r/v2/instances");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(Canon(puts[0].body),
            Canon("{\"uuid\":\"r\",\"extended_attrs\":{\"state\":\"offline\"}}"));
  // Not registered: the status counts as done, the instance is created.
  d().Route("GET", "/zq/r/v2/instances", JsonReply("{\"total\":0}"));
  EXPECT_TRUE(c.ResourceUpdateStatus("r", true));
  EXPECT_TRUE(c.InstanceAdd("r", "{\"i\":2}"));
  auto posts = d().Log("POST", "/zq/r/v2/instances");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, "{\"i\":2}");
  // Offline instance: InstanceAdd updates it with the caller's text.
  d().Route("GET", "/zq/r/v2/instances",
            JsonReply("{\"total\":1,\"rows\":[{\"extended_attrs\":{\"state\":"
                      "\"offline\"}}]}"));
  EXPECT_TRUE(c.InstanceAdd("r", "{\"i\":3}"));
  EXPECT_EQ(Puts("/zq/r/v2/instances").back().body, "{\"i\":3}");
}

TEST_F(NvBackupdFlowTest, HostUpdateModulesRegistersEveryMissingModule) {
  d().Route("GET", "/zq/r/v2/hosts", JsonReply(kHostRow));
  d().Route("PUT", "/zq/r/hosts", JsonReply("{}"));
  NvBackupdProxy c("");
  EXPECT_TRUE(c.HostUpdateModules("h", {"a", "m0", "b"}));
  auto puts = Puts("/zq/r/hosts");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(Canon(puts[0].body), Canon("{\"modules\":[\"m0\",\"a\",\"b\"]}"));
  // Nothing missing, or nothing asked: one GET, no PUT.
  EXPECT_TRUE(c.HostUpdateModules("h", {"m0"}));
  EXPECT_TRUE(c.HostUpdateModules("h", {}));
  EXPECT_EQ(Puts("/zq/r/hosts").size(), 1u);
  // The free helpers add one module per call.
  std::vector<std::string> host = {"x"};
  EXPECT_FALSE(InHostModules(host, {"x", "y", "z"}));
  EXPECT_EQ(proxy_test::Joined(host), "x,y");
  EXPECT_TRUE(ModuleInHostModules(host, "y"));
  EXPECT_FALSE(ModuleInHostModules(host, "z"));
}

TEST_F(NvBackupdFlowTest, PoolSetStatusAndUpdateSize) {
  const char pool[] =
      "{\"total\":1,\"rows\":[{\"uuid\":\"p\",\"extended_attrs\":{\"keep\":\"k\","
      "\"total_size\":1}}]}";
  d().Route("GET", "/zq/r/v2/storage/pools", JsonReply(pool));
  d().Route("PUT", "/zq/r/v2/storage/pools", JsonReply("{}"));
  NvBackupdProxy c("");
  EXPECT_TRUE(c.PoolSetStatus("p", "ready"));
  struct Rate {
    double rate;
    int sent;
  } rates[] = {{0.999, 99}, {1.5, 150}, {0.29, 28}, {0.4567, 45}, {-0.5, -50}};
  for (const Rate& r : rates)
    EXPECT_TRUE(c.PoolUpdateSize("p", 30, 10, 20, r.rate)) << r.rate;
  auto puts = Puts("/zq/r/v2/storage/pools");
  ASSERT_EQ(puts.size(), 6u);
  EXPECT_EQ(Canon(puts[0].body),
            Canon("{\"extended_attrs\":{\"keep\":\"k\",\"total_size\":1,"
                  "\"status\":\"ready\"}}"));
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(Canon(puts[i + 1].body),
              Canon("{\"extended_attrs\":{\"keep\":\"k\",\"total_size\":30,"
                    "\"used_size\":20,\"free_size\":10,\"dedup_rate\":" +
                    std::to_string(rates[i].sent) + "}}"));
  }
  // Values that would wrap are refused before anything is read or sent.
  d().ClearLog();
  EXPECT_FALSE(c.PoolUpdateSize("p", -1, 0, 0, 0));
  EXPECT_FALSE(c.PoolUpdateSize("p", 0, -1, 0, 0));
  EXPECT_FALSE(c.PoolUpdateSize("p", 0, 0, -1, 0));
  EXPECT_FALSE(c.PoolUpdateSize("p", 0, 0, 0, 3e7));
  EXPECT_FALSE(c.PoolUpdateSize("p", 0, 0, 0, -3e7));
  EXPECT_FALSE(c.PoolUpdateSize("p", 0, 0, 0, std::nan("")));
  EXPECT_TRUE(d().Calls().empty());
  // A pool reply without rows: nothing sent.
  d().Route("GET", "/zq/r/v2/storage/pools", JsonReply("{\"total\":0,\"rows\":[]}"));
  EXPECT_FALSE(c.PoolSetStatus("p", "x"));
  EXPECT_FALSE(c.PoolUpdateSize("p", 1, 1, 1, 1));
  EXPECT_TRUE(Puts("/zq/r/v2/storage/pools").empty());
}

TEST_F(NvBackupdFlowTest, GetPoolStorageInfoStopsAtTheFirstUnreadableStorage) {
  d().Route("GET", "/zq/r/v2/storage/pools",
            JsonReply("{\"total\":1,\"rows\":[{\"uuid\":\"p\",\"storages\":["
                      "{\"uuid\":\"s1\"},{\"uuid\":\"s2\"},{\"uuid\":\"s3\"}]}]}"));
  d().Route("GET", "/zq/r/v2/storages",
            {JsonReply("{\"total\":1,\"rows\":[{\"uuid\":\"s1\",\"pool_uuid\":"
                       "\"p\",\"url\":\"fc://[fe80::1]:9/p/lun1\"}]}"),
             JsonReply("{\"total\":0,\"rows\":[]}")});
  NvBackupdProxy c("");
  std::vector<NvStorageInfo> list;
  EXPECT_FALSE(c.GetPoolStorageInfo("p", list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ext_attr.server_ip, "fe80::1");
  EXPECT_EQ(list[0].ext_attr.lun_id, "lun1");
  std::string uuid = "keep";
  EXPECT_TRUE(c.LanfreeLunidMatchStorageUuid(list, "lun1", uuid));
  EXPECT_EQ(uuid, "s1");
  EXPECT_FALSE(c.LanfreeLunidMatchStorageUuid({}, "lun1", uuid));
  EXPECT_EQ(uuid, "s1");
}

TEST_F(NvBackupdFlowTest, AuditTimeIsTheCurrentUtcTime) {
  d().Route("POST", "/zq/r/v2/audit/logs", JsonReply("{}"));
  NvBackupdProxy c("");
  ASSERT_TRUE(c.AuditLogAdd("s", "f", "m", true, 0, "u", std::vector<std::string>()));
  Json::Value body;
  ASSERT_TRUE(Json::Reader().parse(d().Log("POST", "/zq/r/v2/audit/logs")[0].body, body));
  const std::string t = body["audit_time"].asString();
  ASSERT_TRUE(std::regex_match(t, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"))) << t;
  struct tm tm = {};
  strptime(t.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  EXPECT_LE(std::llabs(static_cast<long long>(timegm(&tm) - time(nullptr))), 5);
}

TEST(NvBackupdHelpersTest, NetworkFlags) {
  struct Case {
    const char* json;
    int flags;
  } cases[] = {
      {"[\"control\",\"data\"]", 5}, {"[\"replicate\"]", 2}, {"[]", 0},
      {"\"control\"", 0},            {"{}", 0},              {"[\"data\",\"x\",\"control\"]", -1},
      {"[1]", -1},
  };
  for (const Case& c : cases) {
    Json::Value v;
    Json::Reader().parse(c.json, v);
    EXPECT_EQ(GetNetworkFlags(v), c.flags) << c.json;
  }
}

// Addresses only: no name is looked up here.
TEST(NvBackupdHelpersTest, UrlHostAndLunId) {
  struct Case {
    const char* url;
    const char* host;
  } cases[] = {
      {"iscsi://10.0.0.1:3260/pool/lun", "10.0.0.1"},
      {"http://10.0.0.1/p", "10.0.0.1"},
      {"http://10.0.0.1", "10.0.0.1"},
      {"http://[fe80::1]/x", "fe80::1"},
      {"http://[fe80::1]:8080/x", "fe80::1"},
      {"http://fe80::1", "fe80::1"},
      {"no-scheme-10.0.0.1:80", ""},
      {"http://", ""},
      {"http://:80/p", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NvBackupdProxy::GetIpFromUrl(c.url), c.host) << c.url;
    EXPECT_EQ(NvStoragedProxy::GetIpFromUrl(c.url), c.host) << c.url;
  }
  // The storage client does not resolve names.
  EXPECT_EQ(NvStoragedProxy::GetIpFromUrl("http://store.example:1/p"),
            "store.example");
  struct Lun {
    const char* url;
    const char* sep;
    const char* lun;
  } luns[] = {
      {"iscsi://h:1/pool/lun", "/", "lun"},
      {"iscsi://h/pool", "/", ""},
      {"iscsi:////h//pool///lun/", "/", "lun"},
      {"a--b--c--d--e", "--", "d"},
      {"a/b/c/d", "", ""},
  };
  for (const Lun& l : luns) {
    EXPECT_EQ(NvBackupdProxy::GetLunIdFromUrl(l.url, l.sep), l.lun) << l.url;
    EXPECT_EQ(NvStoragedProxy::GetLunIdFromUrl(l.url, l.sep), l.lun) << l.url;
  }
}

TEST(NvBackupdHelpersTest, UrlNamesResolveInAPrivateNamespace) {
  PrivateNetnsOptions opts;
  opts.hosts = "127.0.0.1 localhost\n10.7.0.1 store\n10.7.0.2 store\n";
  opts.resolv_conf = "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
  RUN_IN_PRIVATE_NETNS(
      []() -> std::string {
        struct Case {
          const char* url;
          const char* ip;
        } cases[] = {
            {"iscsi://store:3260/p/l", "10.7.0.1"},
            {"iscsi://store/p/l", "10.7.0.1"},
            {"iscsi://unknown.invalid:1/p", ""},
        };
        for (const Case& c : cases) {
          const std::string got = NvBackupdProxy::GetIpFromUrl(c.url);
          if (got != c.ip) return std::string(c.url) + " gave " + got;
        }
        return "";
      },
      opts);
}

}  // namespace
