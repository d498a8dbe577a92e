#include "controlplane/nv_backupd_proxy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controlplane/proxy_fixture.h"
#include "controlplane/proxy_table.h"

namespace {

using daemon_double::JsonReply;
using proxy_test::B;
using proxy_test::Joined;
using proxy_test::ProxyTest;
using Op = proxy_test::Op<NvBackupdProxy>;
using C = NvBackupdProxy;

const char kOneHost[] = "{\"total\":1,\"rows\":[{\"uuid\":\"h-1\"}]}";

std::string Storage(const NvStorageInfo& s) {
  return s.uuid + "," + s.pool_uuid + "," + s.host_uuid + "," + s.url + "," +
         s.ext_attr.server_ip + "," + s.ext_attr.lun_id + "," +
         std::to_string(s.ext_attr.port) + "," + B(s.ext_attr.ssl) + "," +
         std::to_string(s.ext_attr.size);
}

std::string Storaged(const NvStoragedInfo& s) {
  std::string out = s.uuid + "," + s.address + "," + B(s.online) + "," +
                    s.state + "," + B(s.ssl) + "," + s.nodename;
  for (const NvExternalAddresses& a : s.external_addresses) {
    out += "|" + a.host + ":" + std::to_string(a.port) + ":" + B(a.ssl) + ":" +
           std::to_string(a.network_id) + ":" + a.network_name + ":" +
           std::to_string(a.network_flags) + ":" + std::to_string(a.plat_port) +
           ":" + std::to_string(a.ha_port) + ":" + std::to_string(a.cdp_port) +
           ":" + std::to_string(a.wos_port);
  }
  return out;
}

// Every operation of one request. Results are rendered as text.
std::vector<Op> Ops() {
  return {
      {"HostGetInfo", [](C& c) { return c.HostGetInfo("h-1"); }, "GET",
       "/zq/r/v2/hosts", {{"scope", "all"}, {"uuid", "h-1"}}, nullptr, kOneHost,
       kOneHost, "", false},
      {"HostIsExist", [](C& c) { return B(c.HostIsExist("h-1")); }, "GET",
       "/zq/r/v2/hosts", {{"scope", "all"}, {"uuid", "h-1"}}, nullptr, kOneHost,
       "true", "false", false},
      {"HostAdd", [](C& c) { return B(c.HostAdd("h", "{\"a\":1}")); }, "POST",
       "/zq/r/hosts", {}, "raw:{\"a\":1}", "{}", "true", "false", false},
      {"HostUpdate", [](C& c) { return B(c.HostUpdate("h", "{\"b\":2}")); },
       "PUT", "/zq/r/hosts", {{"uuid", "h"}}, "raw:{\"b\":2}", "", "true",
       "false", false},
      {"HostUpdateAlias",
       [](C& c) { return B(c.HostUpdateAlias("h", "al\"i\\as\n")); }, "PUT",
       "/zq/r/hosts", {{"uuid", "h"}}, "{\"alias\":\"al\\\"i\\\\as\\n\"}", "",
       "true", "false", false},
      {"HostBindUser", [](C& c) { return B(c.HostBindUser("ab-cd-ef", "u1")); },
       "PUT", "/zq/r/hosts", {{"uuid", "abcdef"}}, "{\"user_uuid\":\"u1\"}", "",
       "true", "false", false},
      {"HostDelete", [](C& c) { return B(c.HostDelete("h")); }, "DELETE",
       "/zq/r/hosts", {{"uuid", "h"}}, nullptr, "", "true", "false", false},
      {"HostGetNetworkID",
       [](C& c) { return std::to_string(c.HostGetNetworkID("h")); }, "GET",
       "/zq/r/v2/hosts", {{"scope", "all"}, {"uuid", "h"}}, nullptr,
       "{\"total\":1,\"rows\":[{\"network_id\":7}]}", "7", "0", true},
      {"HostGetModules",
       [](C& c) {
         std::vector<std::string> m = {"x"};
         bool ok = c.HostGetModules("h", &m);
         return B(ok) + ":" + Joined(m);
       },
       "GET", "/zq/r/v2/hosts", {{"scope", "all"}, {"uuid", "h"}}, nullptr,
       "{\"total\":1,\"rows\":[{\"modules\":[\"a\",\"b\"]}]}", "true:x,a,b",
       "false:x", true},
      {"HostUpdateUUID", [](C& c) { return B(c.HostUpdateUUID("old", "n\"ew")); },
       "PUT", "/zq/r/v2/agent/uuid", {{"host_uuid", "old"}},
       "raw:\"n\\\"ew\"", "", "true", "false", false},
      {"GetLocalHostInfo", [](C& c) { return c.GetLocalHostInfo(); }, "POST",
       "/zq/jr", {},
       "{\"id\":\"<any>\",\"jsonrpc\":\"2.0\",\"method\":\"host.info\"}",
       "{\"result\":{}}", "{\"result\":{}}", "", false},
      {"ResourceGetInfo", [](C& c) { return c.ResourceGetInfo("r"); }, "GET",
       "/zq/r/v2/instances", {{"uuid", "r"}}, nullptr, kOneHost, kOneHost, "",
       false},
      {"InstanceIsExist", [](C& c) { return B(c.InstanceIsExist("r")); }, "GET",
       "/zq/r/v2/instances", {{"uuid", "r"}}, nullptr, kOneHost, "true",
       "false", false},
      {"HostGetInstanceUUID",
       [](C& c) { return c.HostGetInstanceUUID("AB-CD", "vm"); }, "GET",
       "/zq/r/v2/instances", {{"host_uuid", "AB-CD"}}, nullptr,
       "{\"total\":3,\"rows\":[{\"host_uuid\":\"AB-CD\",\"type\":\"vm\","
       "\"uuid\":\"no\"},{\"host_uuid\":\"abcd\",\"type\":\"db\",\"uuid\":"
       "\"no2\"},{\"host_uuid\":\"abcd\",\"type\":\"vm\",\"uuid\":\"yes\"}]}",
       "yes", "", true},
      {"InstanceGetRelatedResource",
       [](C& c) {
         std::string h = "-", r = "-", a = "-", hn = "-", rn = "-";
         bool ok = c.InstanceGetRelatedResource("INST-1", &h, &r, &a, &hn, &rn);
         return B(ok) + ":" + h + "," + r + "," + a + "," + hn + "," + rn;
       },
       "GET", "/zq/r/v2/resources", {{"scope", "all"}, {"instance_uuid", "INST-1"}},
       nullptr,
       "{\"total\":1,\"rows\":[{\"module\":\"m\",\"uuid\":\"ru\",\"name\":\"rn\","
       "\"instances\":[{\"uuid\":\"other\"},{\"uuid\":\"inst-1\",\"host_uuid\":"
       "\"hu\",\"name\":\"hn\"}]}]}",
       "true:hu,ru,m,hn,rn", "false:-,-,-,-,-", true},
      {"UserGetName", [](C& c) { return c.UserGetName("u2"); }, "GET",
       "/zq/r/v2/users", {{"scope", "all"}, {"uuid", "u2"}}, nullptr,
       "{\"total\":3,\"rows\":[{\"uuid\":\"u1\",\"name\":\"a\"},{\"uuid\":\"u2\","
       "\"name\":\"b\"},{\"uuid\":\"u2\",\"name\":\"c\"}]}",
       "b", "", true},
      {"UserGetUuid", [](C& c) { return c.UserGetUuid("b"); }, "GET",
       "/zq/r/v2/users", {{"scope", "all"}, {"name", "b"}}, nullptr,
       "{\"total\":2,\"rows\":[{\"uuid\":\"u1\",\"name\":\"a\"},{\"uuid\":\"u2\","
       "\"name\":\"b\"}]}",
       "u2", "", true},
      {"AuditLogAdd",
       [](C& c) {
         return B(c.AuditLogAdd("s", "f", "m", true, 5, "u",
                                std::vector<std::string>{"p1", "p\"2"}));
       },
       "POST", "/zq/r/v2/audit/logs", {},
       "{\"audit_time\":\"<any>\",\"source\":\"s\",\"facility\":\"f\","
       "\"module\":\"m\",\"succeed\":true,\"code\":5,\"user_uuid\":\"u\","
       "\"params\":[\"p1\",\"p\\\"2\"]}",
       "", "true", "false", false},
      {"AuditLogAdd no params",
       [](C& c) {
         return B(c.AuditLogAdd("s", "f", "m", false, -1, "u",
                                std::vector<std::string>()));
       },
       "POST", "/zq/r/v2/audit/logs", {},
       "{\"audit_time\":\"<any>\",\"source\":\"s\",\"facility\":\"f\","
       "\"module\":\"m\",\"succeed\":false,\"code\":-1,\"user_uuid\":\"u\"}",
       "", "true", "false", false},
      {"AuditLogAdd text",
       [](C& c) { return B(c.AuditLogAdd("s", "f", "m", true, 0, "u", "one")); },
       "POST", "/zq/r/v2/audit/logs", {},
       "{\"audit_time\":\"<any>\",\"source\":\"s\",\"facility\":\"f\","
       "\"module\":\"m\",\"succeed\":true,\"code\":0,\"user_uuid\":\"u\","
       "\"params\":[\"one\"]}",
       "", "true", "false", false},
      {"WarningReport",
       [](C& c) {
         std::string w = "{\"w\":1}";
         return B(c.WarningReport(w)) + w;
       },
       "POST", "/zq/r/v2/alerts", {}, "raw:{\"w\":1}", "", "true{\"w\":1}",
       "false{\"w\":1}", false},
      {"HistorySubmit", [](C& c) { return B(c.HistorySubmit("{\"h\":1}")); },
       "POST", "/zq/r/v2/job/histories", {}, "raw:{\"h\":1}", "", "true",
       "false", false},
      {"MasterGetIP", [](C& c) { return c.MasterGetIP(); }, "GET",
       "/zq/r/supervision/superior", {}, nullptr, "{\"host\":\"10.1.2.3\"}",
       "10.1.2.3", "", true},
      {"CdmCopyCreate", [](C& c) { return B(c.CdmCopyCreate("{\"c\":1}")); },
       "POST", "/zq/r/v2/cdm/copies", {}, "raw:{\"c\":1}", "", "true", "false",
       false},
      {"CdmGetCopyUuid",
       [](C& c) {
         std::string u = "keep";
         bool ok = c.CdmGetCopyUuid("p", "s", u);
         return B(ok) + ":" + u;
       },
       "GET", "/zq/r/v2/cdm/copies", {{"pool_uuid", "p"}, {"snapshot_uuid", "s"}},
       nullptr, "{\"rows\":[{\"uuid\":\"c1\"},{\"uuid\":\"c2\"}]}", "true:c1",
       "false:keep", true},
      {"CdmCopyDelete", [](C& c) { return B(c.CdmCopyDelete("p", "s")); },
       "POST", "/zq/jr", {},
       "{\"id\":\"s\",\"method\":\"cdm.copy.request\",\"params\":{\"action\":"
       "\"remove\",\"params\":{\"pool_uuid\":\"p\",\"snapshot_uuid\":\"s\"}}}",
       "", "true", "false", false},
      {"CdmCreateExportation", [](C& c) { return c.CdmCreateExportation("s"); },
       "POST", "/zq/jr", {},
       "{\"id\":\"<any>\",\"method\":\"cdm.copy.request\",\"params\":{\"action\":"
       "\"share\",\"params\":{\"copy_uuid\":\"s\",\"lun_num\":1}}}",
       "{\"result\":\"exp-1\"}", "exp-1", "", true},
      {"CdmDeleteExportation", [](C& c) { return B(c.CdmDeleteExportation("c")); },
       "POST", "/zq/jr", {},
       "{\"id\":\"c\",\"method\":\"cdm.copy.request\",\"params\":{\"action\":"
       "\"unshare\",\"params\":{\"exportation_uuid\":\"c\"}}}",
       "", "true", "false", false},
      {"CdmSetCloneMountInfo",
       [](C& c) { return B(c.CdmSetCloneMountInfo("c", "AB-CD", "o", "t")); },
       "POST", "/zq/jr", {},
       "{\"method\":\"cdm.notify\",\"params\":{\"type\":\"exportation\","
       "\"state\":\"mounted\",\"uuid\":\"c\",\"host_uuid\":\"ABCD\","
       "\"extended_attrs\":{\"mount_info\":{\"object_name\":\"o\","
       "\"task_name\":\"t\"}}}}",
       "", "true", "false", false},
      // Pools.
      {"PoolGetAllInfos", [](C& c) { return c.PoolGetAllInfos(); }, "GET",
       "/zq/r/v2/storage/pools", {{"scope", "all"}}, nullptr, "{\"total\":0}",
       "{\"total\":0}", "", false},
      {"PoolGetInfo text", [](C& c) { return c.PoolGetInfo(std::string("p")); },
       "GET", "/zq/r/v2/storage/pools", {{"scope", "all"}, {"uuid", "p"}},
       nullptr, "{\"total\":0}", "{\"total\":0}", "", false},
      {"PoolGetInfo record",
       [](C& c) {
         NvPoolInfo p;
         p.storage_uuids = {"x"};
         bool ok = c.PoolGetInfo("p", &p);
         return B(ok) + ":" + p.uuid + "," + p.pool_name + "," + p.type + "," +
                Joined(p.storage_uuids);
       },
       "GET", "/zq/r/v2/storage/pools", {{"scope", "all"}, {"uuid", "p"}},
       nullptr,
       "{\"total\":1,\"rows\":[{\"uuid\":\"p\",\"name\":\"n\",\"type\":\"t\","
       "\"storages\":[{\"uuid\":\"s1\"},{\"uuid\":\"s2\"}]}]}",
       "true:p,n,t,x,s1,s2", "false:,,,x", true},
      {"PoolGetInfoForBackup", [](C& c) { return c.PoolGetInfoForBackup("p"); },
       "GET", "/zq/r/storages/pool", {{"uuid", "p"}}, nullptr, "{\"a\":1}",
       "{\"a\":1}", "", false},
      {"PoolUpdate", [](C& c) { return B(c.PoolUpdate("p", "{\"u\":1}")); },
       "PUT", "/zq/r/v2/storage/pools", {{"uuid", "p"}}, "raw:{\"u\":1}", "",
       "true", "false", false},
      {"PoolDelete", [](C& c) { return B(c.PoolDelete("p")); }, "DELETE",
       "/zq/r/v2/storage/pools", {{"uuid", "p"}}, nullptr, "", "true", "false",
       false},
      {"PoolReplicatesGet", [](C& c) { return c.PoolReplicatesGet(); }, "GET",
       "/zq/r/v2/storage/pool/replicates", {}, nullptr, "{\"rows\":[]}",
       "{\"rows\":[]}", "", false},
      {"PoolReplicateGetNetLimit",
       [](C& c) {
         std::string s = "-", e = "-";
         int64_t bps = -1;
         bool ok = c.PoolReplicateGetNetLimit("p", &s, &e, &bps);
         return B(ok) + ":" + s + "," + e + "," + std::to_string(bps);
       },
       "GET", "/zq/r/v2/storage/pool/replicates", {}, nullptr,
       "{\"rows\":[{\"source_uuid\":\"q\"},{\"source_uuid\":\"p\","
       "\"extended_attrs\":{\"rate_limiting\":[{\"start_time\":\"01:00\","
       "\"end_time\":\"02:00\",\"max_bytes_per_second\":1048576.7}]}}]}",
       "true:01:00,02:00,1048576", "false:-,-,-1", true},
      // Storages and sets.
      {"StorageGetInfo",
       [](C& c) {
         NvStorageInfo s;
         bool ok = c.StorageGetInfo("s", &s, "pp");
         return B(ok) + ":" + Storage(s);
       },
       "GET", "/zq/r/v2/storages",
       {{"scope", "all"}, {"uuid", "s"}, {"pool_uuid", "pp"}}, nullptr,
       "{\"total\":1,\"rows\":[{\"uuid\":\"s\",\"pool_uuid\":\"pp\","
       "\"host_uuid\":\"h\",\"url\":\"iscsi://10.0.0.9:3260/pool/lun7\","
       "\"extended_attrs\":{\"ssl\":true,\"size\":1073741824}}]}",
       "true:s,pp,h,iscsi://10.0.0.9:3260/pool/lun7,10.0.0.9,lun7,0,true,"
       "1073741824",
       "false:,,,,,,0,false,0", true},
      {"StorageGetInfo no pool",
       [](C& c) {
         NvStorageInfo s;
         bool ok = c.StorageGetInfo("s", &s, "");
         return B(ok) + ":" + Storage(s);
       },
       "GET", "/zq/r/v2/storages", {{"scope", "all"}, {"uuid", "s"}}, nullptr,
       "{\"total\":1,\"rows\":[{\"uuid\":\"s\",\"pool_uuid\":\"\"}]}",
       "false:s,,,,,,0,false,0", "false:,,,,,,0,false,0", true},
      {"StorageUpdateSpace",
       [](C& c) { return B(c.StorageUpdateSpace("s", -5)); }, "PUT",
       "/zq/r/v2/storage/used_bytes", {},
       "{\"storage_uuid\":\"s\",\"increased_bytes\":-5}", "", "true", "false",
       false},
      {"StorageGetHostUUID",
       [](C& c) { return c.StorageGetHostUUID("p", "d2"); }, "GET",
       "/zq/r/storages/pools/host_id", {{"pool_uuid", "p"}}, nullptr,
       "[{\"device_uuid\":\"d1\",\"host_id\":\"h1\"},{\"device_uuid\":\"d2\","
       "\"host_id\":\"h2\"}]",
       "h2", "", true},
      {"UserGetState", [](C& c) { return c.UserGetState("u", "p"); }, "GET",
       "/zq/r/v2/storage/state", {{"user_uuid", "u"}, {"pool_uuid", "p"}},
       nullptr, "{\"s\":1}", "{\"s\":1}", "", false},
      {"StorageCatalogSubmit",
       [](C& c) { return B(c.StorageCatalogSubmit("{\"c\":2}")); }, "POST",
       "/zq/r/v2/sets", {}, "raw:{\"c\":2}", "", "true", "false", false},
      {"StorageCatalogDelete",
       [](C& c) { return B(c.StorageCatalogDelete("{\"d\":3}")); }, "POST",
       "/zq/r/backupsets/delete", {}, "raw:{\"d\":3}", "", "true", "false", false},
      // Storage daemons.
      {"StoragedGetInfo text", [](C& c) { return c.StoragedGetInfo(std::string("sd")); },
       "GET", "/zq/r/v2/storageds", {{"uuid", "sd"}}, nullptr, "{}", "{}", "",
       false},
      {"StoragedGetInfo record",
       [](C& c) {
         NvStoragedInfo s;
         bool ok = c.StoragedGetInfo("sd", &s);
         return B(ok) + ":" + Storaged(s);
       },
       "GET", "/zq/r/v2/storageds", {{"uuid", "sd"}}, nullptr,
       "{\"rows\":[{\"uuid\":\"sd\",\"address\":\"10.0.0.1\",\"online\":true,"
       "\"state\":\"ok\",\"ssl\":false,\"nodename\":\"n1\","
       "\"external_addresses\":[{\"host\":\"10.0.0.2\",\"port\":1,"
       "\"network_flags\":[\"data\"]},{\"host\":\"10.0.0.3\",\"port\":2,"
       "\"ssl\":true,\"network_id\":3,\"network_name\":\"nn\","
       "\"network_flags\":[\"control\",\"replicate\"],\"extended_attrs\":{"
       "\"vm_port\":11,\"ha_port\":12,\"cdp_port\":13,\"wos_port\":14}},"
       "{\"host\":\"10.0.0.4\",\"network_flags\":[\"control\",\"bogus\"]}]}]}",
       "true:sd,10.0.0.3,true,ok,false,n1|10.0.0.2:1:false:0::4:0:0:0:0|"
       "10.0.0.3:2:true:3:nn:3:11:12:13:14|10.0.0.4:0:false:0::-1:0:0:0:0",
       "false:,,false,,false,", true},
  };
}

class NvBackupdProxyTest : public ProxyTest {};

TEST_F(NvBackupdProxyTest, RequestShapesAndReplies) {
  proxy_test::CheckShapes(d(), Ops());
}

TEST_F(NvBackupdProxyTest, HostileRepliesFailReadingOperations) {
  proxy_test::CheckHostile(d(), Ops());
}

TEST_F(NvBackupdProxyTest, NoDaemonFailsEveryOperation) {
  WriteConfig("control_server_ip = 127.0.0.1\nbackupd_port = " +
              std::to_string(proxy_test::DeadPort()) + "\n");
  std::vector<Op> ops = Ops();
  proxy_test::CheckNoDaemon(ops);
  // The operations of several requests.
  NvBackupdProxy c("");
  EXPECT_FALSE(c.HostUpdateStatus("h", true));
  EXPECT_FALSE(c.ResourceUpdateStatus("r", true));
  EXPECT_FALSE(c.InstanceAdd("r", "{}"));
  EXPECT_FALSE(c.HostUpdateModules("h", {"a"}));
  EXPECT_FALSE(c.PoolSetStatus("p", "ok"));
  EXPECT_FALSE(c.PoolUpdateSize("p", 1, 1, 1, 0.5));
  std::vector<NvStorageInfo> list;
  EXPECT_FALSE(c.GetPoolStorageInfo("p", list));
  EXPECT_EQ(c.CdHistoryGet(1), "");
}

}  // namespace
