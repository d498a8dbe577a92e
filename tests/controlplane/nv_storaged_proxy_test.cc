#include "controlplane/nv_storaged_proxy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controlplane/proxy_fixture.h"
#include "controlplane/proxy_table.h"

namespace {

using daemon_double::JsonReply;
using proxy_test::B;
using proxy_test::Canon;
using proxy_test::Joined;
using proxy_test::ProxyTest;
using Op = proxy_test::Op<NvStoragedProxy>;
using S = NvStoragedProxy;

std::string Ints(const std::vector<int64_t>& v) {
  std::string out;
  for (int64_t n : v) out += (out.empty() ? "" : ",") + std::to_string(n);
  return out;
}

std::vector<Op> Ops() {
  return {
      {"HostBindDevice", [](S& c) { return B(c.HostBindDevice("h", "d", "Win")); },
       "PUT", "/zq/r/storage/catalog/device", {{"uuid", "d"}},
       "{\"host_id\":\"h\",\"sysname\":\"Win\"}", "", "true", "false", false},
      {"HostBindDevice Linux", [](S& c) { return B(c.HostBindDevice("h", "d")); },
       "PUT", "/zq/r/storage/catalog/device", {{"uuid", "d"}},
       "{\"host_id\":\"h\",\"sysname\":\"Linux\"}", "", "true", "false", false},
      {"DeviceSubmitMetadata",
       [](S& c) {
         BPFileInfo f;
         f.file_path = "/a \"b\"";
         f.file_size = 18446744073709551615ull;
         return B(c.DeviceSubmitMetadata("p", "d", {f}));
       },
       "POST", "/zq/r/storage/catalog/device/metadata", {},
       "{\"pool_uuid\":\"p\",\"device_uuid\":\"d\",\"grouping\":\"Linux\","
       "\"file\":\"/a \\\"b\\\"\",\"size\":18446744073709551615}",
       "", "true", "false", false},
      {"DeviceDeleteMetadata",
       [](S& c) { return B(c.DeviceDeleteMetadata("p", {"/x y&z"})); }, "DELETE",
       "/zq/r/storage/catalog/device/metadata",
       {{"pool_uuid", "p"}, {"path", "/x y&z"}, {"grouping", "Linux"}}, nullptr,
       "", "true", "false", false},
      {"StorageCatalogAdd", [](S& c) { return B(c.StorageCatalogAdd("{\"c\":1}")); },
       "POST", "/zq/r/storage/catalog", {}, "raw:{\"c\":1}", "", "true", "false",
       false},
      {"StoragePoolGetCatalogUuids",
       [](S& c) {
         std::vector<std::string> u = {"x"};
         std::vector<int64_t> s = {9};
         bool ok = c.StoragePoolGetCatalogUuids("p", &u, &s);
         return B(ok) + ":" + Joined(u) + ":" + Ints(s);
       },
       "GET", "/zq/r/storage/catalog", {{"pool_uuid", "p"}}, nullptr,
       "{\"total\":2,\"rows\":[{\"uuid\":\"c1\",\"size\":5},{\"uuid\":\"c2\","
       "\"size\":6}]}",
       "true:x,c1,c2:9,5,6", "false:x:9", proxy_test::kList},
      {"PoolGetAll",
       [](S& c) {
         std::vector<std::string> u;
         bool ok = c.PoolGetAll(&u);
         return B(ok) + ":" + Joined(u);
       },
       "GET", "/zq/r/storage/catalog/pool", {}, nullptr,
       "{\"total\":1,\"rows\":[{\"uuid\":\"p1\"}]}", "true:p1", "false:", proxy_test::kList},
      {"StorageGetMountPath", [](S& c) { return c.StorageGetMountPath(); }, "GET",
       "/zq/r/file_uris", {}, nullptr,
       "[{\"uri\":\"/zq/other\",\"dir\":\"/o\"},{\"uri\":\"/zq/data\",\"dir\":"
       "\"/data/store\"}]",
       "/data/store/", "", proxy_test::kArray},
      {"StorageGetBindHost",
       [](S& c) {
         std::string h = "passed";
         bool ok = c.StorageGetBindHost("p", "s2", h);
         return B(ok) + ":" + h;
       },
       "GET", "/zq/r/storage/catalog/device", {{"pool_uuid", "p"}}, nullptr,
       "{\"rows\":[{\"uuid\":\"s1\",\"extended_attrs\":{\"bound_host\":{"
       "\"host_id\":\"h1\"}}},{\"uuid\":\"s2\",\"extended_attrs\":{"
       "\"bound_host\":{\"host_id\":\"h2\"}}}]}",
       "true:h2", "false:passed", proxy_test::kList},
      {"ReplicateStatusGet", [](S& c) { return c.ReplicateStatusGet(); }, "GET",
       "/zq/r/storage/catalog/replicate/job", {}, nullptr, "[1]", "[1]", "",
       false},
      {"FcTargetGetStatus", [](S& c) { return c.FcTargetGetStatus(); }, "GET",
       "/zq/r/lio/express/fc/hosts", {}, nullptr, "[2]", "[2]", "", false},
      {"FcTargetsGet", [](S& c) { return c.FcTargetsGet(); }, "GET",
       "/zq/r/lio/express/fc/targets", {}, nullptr, "[3]", "[3]", "", false},
      {"ZfsPoolCreateDevice",
       [](S& c) { return c.ZfsPoolCreateDevice("p", 1073741824); }, "POST",
       "/zq/r/scsipool/lun", {},
       "{\"pool_id\":\"p\",\"lun_size\":1073741824,\"export\":false}",
       "{\"lun_id\":\"L1\"}", "L1", "", proxy_test::kObject},
      {"ZfsPoolDeleteDevice", [](S& c) { return B(c.ZfsPoolDeleteDevice("p", "L")); },
       "DELETE", "/zq/r/scsipool/lun",
       {{"pool_id", "p"}, {"lun_id", "L"}, {"force", "true"}}, nullptr, "",
       "true", "false", false},
      {"IscsiPoolRevert", [](S& c) { return B(c.IscsiPoolRevert("p", "L", true)); },
       "PUT", "/zq/r/scsipool/lun", {},
       "{\"pool_id\":\"p\",\"lun_id\":\"L\",\"force\":true}", "{}", "true",
       "false", false},
      {"IscsiPoolGetUuids",
       [](S& c) {
         std::vector<std::string> u;
         bool ok = c.IscsiPoolGetUuids(&u);
         return B(ok) + ":" + Joined(u);
       },
       "GET", "/zq/r/pool", {{"type", "scsi"}}, nullptr,
       "[{\"pool_id\":\"a\"},{\"pool_id\":\"b\"}]", "true:a,b", "false:", proxy_test::kArray},
      {"IscsiPoolGetLunUuids",
       [](S& c) {
         std::vector<std::string> u;
         bool ok = c.IscsiPoolGetLunUuids("p", &u);
         return B(ok) + ":" + Joined(u);
       },
       "GET", "/zq/r/scsipool/lun", {{"pool_id", "p"}}, nullptr,
       "[{\"lun_id\":\"l1\"}]", "true:l1", "false:", proxy_test::kArray},
      {"ZfsGetPoolSize",
       [](S& c) { return std::to_string(c.ZfsGetPoolSize("p")); }, "GET",
       "/zq/r/pool", {{"type", "scsi"}, {"pool_id", "p"}}, nullptr,
       "[{\"pool_id\":\"q\",\"total_size\":100},{\"pool_id\":\"p\","
       "\"total_size\":10.9,\"used_size\":3.2}]",
       "7", "0", proxy_test::kArray},
      {"ZfsSnapshotCreate",
       [](S& c) { return c.ZfsSnapshotCreate("p", "L", "cat"); }, "POST",
       "/zq/r/scsipool/snapshot", {},
       "{\"pool_id\":\"p\",\"lun_id\":\"L\",\"catalog_uuid\":\"cat\"}",
       "{\"snapshot_id\":\"S1\"}", "S1", "", proxy_test::kObject},
      {"ZfsSnapshotCreate no catalog",
       [](S& c) { return c.ZfsSnapshotCreate("p", "L", ""); }, "POST",
       "/zq/r/scsipool/snapshot", {}, "{\"pool_id\":\"p\",\"lun_id\":\"L\"}",
       "{\"snapshot_id\":7}", "7", "", proxy_test::kObject},
      {"ZfsSnapshotDelete", [](S& c) { return B(c.ZfsSnapshotDelete("p", "S")); },
       "DELETE", "/zq/r/scsipool/snapshot",
       {{"pool_id", "p"}, {"snapshot_id", "S"}}, nullptr, "", "true", "false",
       false},
      {"CdmPoolGetSnapshots",
       [](S& c) {
         std::vector<std::string> u;
         bool ok = c.CdmPoolGetSnapshots("p", &u);
         return B(ok) + ":" + Joined(u);
       },
       "GET", "/zq/r/scsipool/snapshot", {{"pool_id", "p"}}, nullptr,
       "[{\"id\":\"s1\"},{\"id\":\"s2\"}]", "true:s1,s2", "false:", proxy_test::kArray},
      {"LanfreePoolCreateReadonlySnap",
       [](S& c) {
         std::string id = "keep";
         bool ok = c.LanfreePoolCreateReadonlySnap("p", "L", id);
         return B(ok) + ":" + id;
       },
       "POST", "/zq/r/scsipool/snapshot", {}, "{\"pool_id\":\"p\",\"lun_id\":\"L\"}",
       "{\"snapshot_id\":\"R\"}", "true:R", "false:keep", proxy_test::kObject},
      {"LanfreePoolDeleteReadonlySnap",
       [](S& c) { return B(c.LanfreePoolDeleteReadonlySnap("p", "R")); }, "DELETE",
       "/zq/r/scsipool/snapshot", {{"pool_id", "p"}, {"snapshot_id", "R"}},
       nullptr, "", "true", "false", false},
      {"LanfreePoolCreateSnapShare",
       [](S& c) {
         int n = -7;
         bool ok = c.LanfreePoolCreateSnapShare("p", "S", {"w1", "w2"}, n);
         return B(ok) + ":" + std::to_string(n);
       },
       "POST", "/zq/r/scsipool/snapshot/export", {},
       "{\"pool_id\":\"p\",\"snapshot_id\":\"S\",\"acls\":[{\"initiator\":\"w1\"},"
       "{\"initiator\":\"w2\"}]}",
       "{\"lun_num\":3}", "true:3", "false:-7", proxy_test::kObject},
      {"LanfreePoolCreateSnapShare no initiators",
       [](S& c) {
         int n = -7;
         bool ok = c.LanfreePoolCreateSnapShare("p", "S", {}, n);
         return B(ok) + ":" + std::to_string(n);
       },
       "POST", "/zq/r/scsipool/snapshot/export", {},
       "{\"pool_id\":\"p\",\"snapshot_id\":\"S\",\"acls\":null}", "{\"lun_num\":0}",
       "true:0", "false:-7", proxy_test::kObject},
      {"LanfreePoolDeleteSnapShare",
       [](S& c) { return B(c.LanfreePoolDeleteSnapShare("p", "R")); }, "DELETE",
       "/zq/r/scsipool/snapshot/export", {{"pool_id", "p"}, {"snapshot_id", "R"}},
       nullptr, "", "true", "false", false},
      {"LanfreePoolExportLunToAgent",
       [](S& c) {
         int n = -7;
         bool ok = c.LanfreePoolExportLunToAgent("p", "L", {"w1"}, "h", n);
         return B(ok) + ":" + std::to_string(n);
       },
       "POST", "/zq/r/scsipool/lun/export", {},
       "{\"pool_id\":\"p\",\"lun_id\":\"L\",\"acls\":[{\"initiator\":\"w1\","
       "\"host_uuid\":\"h\"}]}",
       "{\"lun_num\":12}", "true:12", "false:-7", proxy_test::kObject},
      {"LanfreePoolUnexport force",
       [](S& c) { return B(c.LanfreePoolUnexport("p", "L", true)); }, "DELETE",
       "/zq/r/scsipool/lun/export",
       {{"pool_id", "p"}, {"lun_id", "L"}, {"force", "true"}}, nullptr, "",
       "true", "false", false},
      {"LanfreePoolUnexport",
       [](S& c) { return B(c.LanfreePoolUnexport("p", "L", false)); }, "DELETE",
       "/zq/r/scsipool/lun/export", {{"pool_id", "p"}, {"lun_id", "L"}}, nullptr,
       "", "true", "false", false},
  };
}

class NvStoragedProxyTest : public ProxyTest {};

TEST_F(NvStoragedProxyTest, RequestShapesAndReplies) {
  proxy_test::CheckShapes(d(), Ops());
}

TEST_F(NvStoragedProxyTest, HostileRepliesFailReadingOperations) {
  proxy_test::CheckHostile(d(), Ops());
}

TEST_F(NvStoragedProxyTest, NoDaemonFailsEveryOperation) {
  WriteConfig("server_ip = 127.0.0.1\ncontrol_server_ip = 127.0.0.1\n"
              "storaged_port = " + std::to_string(proxy_test::DeadPort()) +
              "\nbackupd_port = " + std::to_string(proxy_test::DeadPort()) + "\n");
  proxy_test::CheckNoDaemon(Ops());
  NvStoragedProxy c("");
  std::vector<NvFcLunInfo> luns;
  EXPECT_FALSE(c.LanfreePoolGetLunInfo("p", luns));
  EXPECT_FALSE(c.LanfreePoolDeleteAllSnap("p", "L"));
  EXPECT_EQ(c.IscsiLunGetPoolUuid("L"), "");
  EXPECT_FALSE(c.CheckStoragedIsReady());
}

TEST_F(NvStoragedProxyTest, MountPathRows) {
  struct Case {
    const char* reply;
    const char* path;
  } cases[] = {
      {"[{\"uri\":\"/zq/data\",\"dir\":\"/data/store/\"}]", "/data/store/"},
      {"[{\"uri\":\"/zq/data\",\"dir\":\"d:\\\\store\\\\\"}]", "d:\\store\\"},
      {"[{\"uri\":\"/zq/data\",\"dir\":\"\"}]", ""},
      {"[{\"uri\":\"/zq/other\",\"dir\":\"/o\"}]", ""},
      {"[]", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    d().Route("GET", "/zq/r/file_uris", JsonReply(c.reply));
    NvStoragedProxy s("");
    EXPECT_EQ(s.StorageGetMountPath(), c.path) << c.reply;
  }
}

TEST_F(NvStoragedProxyTest, HostileMembersOfMatchingElements) {
  NvStoragedProxy c("");
  const char* sizes[] = {
      "[{\"pool_id\":\"p\",\"total_size\":\"9\",\"used_size\":1}]",
      "[{\"pool_id\":\"p\",\"total_size\":1e300,\"used_size\":1}]",
      "[{\"pool_id\":\"p\",\"total_size\":9,\"used_size\":[]}]",
  };
  for (const char* r : sizes) {
    d().Route("GET", "/zq/r/pool", JsonReply(r));
    EXPECT_EQ(c.ZfsGetPoolSize("p"), 0) << r;
  }
  d().Route("GET", "/zq/r/file_uris",
            JsonReply("[{\"uri\":\"/zq/data\",\"dir\":{\"a\":1}}]"));
  EXPECT_EQ(c.StorageGetMountPath(), "");
  d().Route("GET", "/zq/r/storage/catalog/device",
            JsonReply("{\"rows\":[{\"uuid\":\"s2\",\"extended_attrs\":{"
                      "\"bound_host\":{\"host_id\":[]}}}]}"));
  std::string h = "passed";
  EXPECT_FALSE(c.StorageGetBindHost("p", "s2", h));
  EXPECT_EQ(h, "passed");
  d().Route("GET", "/zq/r/scsipool/lun",
            JsonReply("[{\"lun_id\":\"l1\",\"size\":-1}]"));
  std::vector<NvFcLunInfo> luns;
  EXPECT_FALSE(c.LanfreePoolGetLunInfo("p", luns));
  EXPECT_TRUE(luns.empty());
}

TEST_F(NvStoragedProxyTest, BindHostLeavesThePassedValueWhenUnbound) {
  d().Route("GET", "/zq/r/storage/catalog/device",
            JsonReply("{\"rows\":[{\"uuid\":\"s1\",\"extended_attrs\":{"
                      "\"bound_host\":{\"host_id\":\"h1\"}}},{\"uuid\":\"s2\"}]}"));
  NvStoragedProxy c("");
  std::string h = "passed";
  EXPECT_TRUE(c.StorageGetBindHost("p", "s2", h));
  EXPECT_EQ(h, "passed");
  d().Route("GET", "/zq/r/storage/catalog/device",
            JsonReply("{\"rows\":[{\"uuid\":\"s2\",\"extended_attrs\":{"
                      "\"bound_host\":{\"host_id\":\"\"}}}]}"));
  EXPECT_TRUE(c.StorageGetBindHost("p", "s2", h));
  EXPECT_EQ(h, "");
}

TEST_F(NvStoragedProxyTest, MetadataWalksStopAtTheFirstFailure) {
  d().Route("POST", "/zq/r/storage/catalog/device/metadata",
            {JsonReply("{}"), JsonReply("{\"error\":{\"code\":9}}"), JsonReply("{}")});
  NvStoragedProxy c("");
  std::vector<BPFileInfo> files(3);
  EXPECT_FALSE(c.DeviceSubmitMetadata("p", "d", files));
  EXPECT_EQ(d().Log("POST", "/zq/r/storage/catalog/device/metadata").size(), 2u);
  d().ClearLog();
  EXPECT_TRUE(c.DeviceSubmitMetadata("p", "d", {}));
  EXPECT_TRUE(d().Calls().empty());
  d().Route("DELETE", "/zq/r/storage/catalog/device/metadata",
            {JsonReply("{}"), JsonReply("", 500)});
  EXPECT_FALSE(c.DeviceDeleteMetadata("p", {"a", "b", "c"}));
  EXPECT_EQ(d().Log("DELETE", "/zq/r/storage/catalog/device/metadata").size(), 2u);
}

TEST_F(NvStoragedProxyTest, LunInfoMatchesStoragesOfTheControlDaemon) {
  // Both daemons answer from the one double.
  d().Route("GET", "/zq/r/scsipool/lun",
            JsonReply("[{\"lun_id\":\"l1\",\"lun_num\":4,\"type\":\"fc\","
                      "\"target\":\"t1\",\"max_size\":100,\"size\":50,\"acls\":["
                      "{\"initiator\":\"w1\"},{\"initiator\":\"w2\"}]},"
                      "{\"lun_id\":\"l2\",\"acls\":{}},{\"lun_id\":\"l3\"}]"));
  d().Route("GET", "/zq/r/v2/storage/pools",
            JsonReply("{\"total\":1,\"rows\":[{\"uuid\":\"p\",\"storages\":["
                      "{\"uuid\":\"s1\"},{\"uuid\":\"s2\"}]}]}"));
  d().Route("GET", "/zq/r/v2/storages",
            {JsonReply("{\"total\":1,\"rows\":[{\"uuid\":\"s1\",\"pool_uuid\":"
                       "\"p\",\"url\":\"fc://10.0.0.1:1/p/l1\"}]}"),
             JsonReply("{\"total\":1,\"rows\":[{\"uuid\":\"s2\",\"pool_uuid\":"
                       "\"p\",\"url\":\"fc://10.0.0.1:1/p/l2\"}]}")});
  NvStoragedProxy c("");
  std::vector<NvFcLunInfo> luns;
  EXPECT_FALSE(c.LanfreePoolGetLunInfo("p", luns));  // l3 has no storage
  ASSERT_EQ(luns.size(), 2u);
  EXPECT_EQ(luns[0].lun_number, 4);
  EXPECT_EQ(luns[0].lun_type, "fc");
  EXPECT_EQ(luns[0].lun_target, "t1");
  EXPECT_EQ(luns[0].max_size, 100);
  EXPECT_EQ(luns[0].size, 50);
  EXPECT_EQ(Joined(luns[0].lun_acls), "w1,w2");
  EXPECT_EQ(luns[0].lun_storage_id, "s1");
  EXPECT_EQ(luns[1].lun_number, -1);
  EXPECT_TRUE(luns[1].lun_acls.empty());
  EXPECT_EQ(luns[1].lun_storage_id, "s2");
}

TEST_F(NvStoragedProxyTest, DeleteAllSnapDeletesOnlyThatLunsSnapshots) {
  d().Route("GET", "/zq/r/scsipool/snapshot",
            JsonReply("[{\"id\":\"a\",\"ctime\":1,\"lun_id\":\"L\"},"
                      "{\"id\":\"b\",\"lun_id\":\"M\"},{\"id\":\"c\"},"
                      "{\"id\":\"d\",\"lun_id\":\"L\"}]"));
  d().Route("DELETE", "/zq/r/scsipool/snapshot",
            {JsonReply("{}"), JsonReply("{\"error\":{\"code\":1}}")});
  NvStoragedProxy c("");
  EXPECT_FALSE(c.LanfreePoolDeleteAllSnap("p", "L"));
  auto dels = d().Log("DELETE", "/zq/r/scsipool/snapshot");
  ASSERT_EQ(dels.size(), 2u);
  EXPECT_EQ(dels[0].query.at("snapshot_id"), "a");
  EXPECT_EQ(dels[1].query.at("snapshot_id"), "d");
  d().Route("DELETE", "/zq/r/scsipool/snapshot", JsonReply("{}"));
  EXPECT_TRUE(c.LanfreePoolDeleteAllSnap("p", "L"));
  EXPECT_EQ(d().Log("GET", "/zq/r/scsipool/snapshot").back().query,
            (std::map<std::string, std::string>{{"pool_id", "p"}}));
}

TEST_F(NvStoragedProxyTest, LunPoolLookUpAndRefusedSizes) {
  d().Route("GET", "/zq/r/pool", JsonReply("[{\"pool_id\":\"a\"},{\"pool_id\":\"b\"}]"));
  d().Route("GET", "/zq/r/scsipool/lun",
            {JsonReply("[{\"lun_id\":\"x\"}]"), JsonReply("[{\"lun_id\":\"y\"}]")});
  NvStoragedProxy c("");
  EXPECT_EQ(c.IscsiLunGetPoolUuid("y"), "b");
  d().ClearLog();
  EXPECT_EQ(c.ZfsPoolCreateDevice("p", -1), "");
  EXPECT_TRUE(d().Calls().empty());
}

TEST_F(NvStoragedProxyTest, ReadinessWaits) {
  static std::vector<int> sleeps;
  sleeps.clear();
  nv_readiness::SetSleep([](int ms) { sleeps.push_back(ms); });
  d().Route("GET", "/zq/r/storage/catalog/pool",
            {JsonReply("", 503), JsonReply("", 503), JsonReply("{\"total\":0,\"rows\":[]}")});
  NvStoragedProxy s("");
  EXPECT_TRUE(s.CheckStoragedIsReady());
  EXPECT_EQ(sleeps, (std::vector<int>{2000, 4000, 6000}));

  // Not installed: at once, no request, no sleep.
  WriteConfig("server_ip = 127.0.0.1\ncheck_storaged = 0\n");
  sleeps.clear();
  d().ClearLog();
  NvStoragedProxy off("");
  EXPECT_TRUE(off.CheckStoragedIsReady());
  EXPECT_TRUE(sleeps.empty());
  EXPECT_TRUE(d().Log().empty());

  // Never ready: false after 60 tries, pauses capped at a minute.
  WriteConfig("server_ip = 127.0.0.1\nstoraged_port = " +
              std::to_string(proxy_test::DeadPort()) + "\n");
  sleeps.clear();
  NvStoragedProxy dead("");
  EXPECT_FALSE(dead.CheckStoragedIsReady());
  ASSERT_EQ(sleeps.size(), 60u);
  EXPECT_EQ(sleeps[29], 60000);
  EXPECT_EQ(sleeps[59], 60000);
  int total = 0;
  for (int ms : sleeps) total += ms;
  EXPECT_EQ(total, 2730000);

  // The control daemon wait goes on until the pools are listed; the joint
  // wait then gives the storage daemon's outcome.
  WriteConfig("server_ip = 127.0.0.1\ncontrol_server_ip = 127.0.0.1\n"
              "backupd_port = " + std::to_string(d().port()) +
              "\nstoraged_port = " + std::to_string(proxy_test::DeadPort()) + "\n");
  d().Route("GET", "/zq/r/v2/storage/pools",
            {JsonReply("", 500), JsonReply("", 500), JsonReply("", 500),
             JsonReply("{\"total\":0}")});
  sleeps.clear();
  EXPECT_FALSE(NvBackupdProxy::CheckNorvaneIsReady());
  EXPECT_EQ(sleeps.size(), 4u + 60u);
}

}  // namespace
