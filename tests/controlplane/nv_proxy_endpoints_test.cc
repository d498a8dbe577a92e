// Where the clients send: their fixed default ports inside a private network
// namespace, a cleared port after CdHistoryGet, and HTTPS with a
// certificate made for the test.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "controlplane/nv_backupd_proxy.h"
#include "controlplane/nv_storaged_proxy.h"
#include "controlplane/proxy_fixture.h"
#include "platform/bl_function.h"
#include "platform/net/bl_http_proxy.h"
#include "support/private_netns.h"
#include "support/test_temp_dir.h"

namespace {

using daemon_double::DaemonDouble;
using daemon_double::JsonReply;

std::unique_ptr<DaemonDouble> Listen(const std::string& host, int port) {
  daemon_double::Options o;
  o.host = host;
  o.port = port;
  o.passphrase = proxy_test::Passphrase();
  std::unique_ptr<DaemonDouble> d(new DaemonDouble(o));
  if (!d->Start()) d.reset();
  return d;
}

std::string ConfigFile(const std::string& dir, const std::string& text) {
  const std::string path = dir + "/cd_server.conf";
  std::ofstream(path) << text;
  return path;
}

TEST(NvProxyEndpointsTest, DefaultAddressesAndPortsInAPrivateNamespace) {
  RUN_IN_PRIVATE_NETNS([]() -> std::string {
    TestTempDir dir("nv_endpoints");
    auto backupd = Listen("127.0.0.1", 50305);
    auto storaged = Listen("127.0.0.1", 50306);
    auto storaged6 = Listen("::1", 50306);
    auto web = Listen("127.0.0.1", 80);
    if (!backupd || !storaged || !storaged6 || !web) return "cannot listen";
    const char pools[] = "/zq/r/v2/storage/pools";
    const char catalog[] = "/zq/r/storage/catalog/pool";
    backupd->Route("GET", pools, JsonReply("{\"total\":1}"));
    storaged->Route("GET", catalog, JsonReply("{\"rows\":[]}"));
    storaged6->Route("GET", catalog, JsonReply("{\"rows\":[]}"));
    web->Route("GET", "/nv/norvaneHistory/", JsonReply("{\"h\":1}"));
    web->Route("GET", pools, JsonReply("{\"total\":2}"));

    // A configuration without the keys.
    nv_proxy_settings::SetConfigFile(ConfigFile(dir.path(), "\n"));
    for (const char* addr : {"", "0.0.0.0"}) {
      NvBackupdProxy b(addr);
      if (b.PoolGetAllInfos() != "{\"total\":1}")
        return std::string("control daemon via '") + addr + "'";
      NvStoragedProxy s(addr);
      std::vector<std::string> p;
      if (!s.PoolGetAll(&p)) return std::string("storage daemon via '") + addr + "'";
    }
    if (storaged->Calls().size() != 2) return "storage calls on 127.0.0.1";
    // IPv6 enabled with the default "::" goes to the IPv6 loopback.
    nv_proxy_settings::SetConfigFile(ConfigFile(dir.path(), "enable_ipv6 = 1\n"));
    {
      NvStoragedProxy s("");
      std::vector<std::string> p;
      if (!s.PoolGetAll(&p) || storaged6->Calls().empty())
        return "storage daemon over ::1";
    }
    // After CdHistoryGet the object sends without a port (80 for http).
    nv_proxy_settings::SetConfigFile(ConfigFile(dir.path(), "\n"));
    NvBackupdProxy b("");
    if (b.CdHistoryGet(42) != "{\"h\":1}") return "CdHistoryGet";
    if (web->Log("GET", "/nv/norvaneHistory/").at(0).query.at("id") != "42")
      return "history id";
    if (b.PoolGetAllInfos() != "{\"total\":2}") return "port stays cleared";
    nv_proxy_settings::SetConfigFile("");
    proxy_test::ResetCaches();
    return "";
  });
}

TEST(NvProxyEndpointsTest, HttpsWithATestCertificate) {
  TestTempDir dir("nv_https");
  const std::string cert = dir.path() + "/cert.pem";
  const std::string key = dir.path() + "/key.pem";
  std::string out;
  bl::BlFunction::ExeSystem(
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout " +
          bl::BlFunction::ShellQuote(key) + " -out " +
          bl::BlFunction::ShellQuote(cert) + " 2>&1",
      &out);
  std::ifstream probe(cert);
  if (!probe.good()) GTEST_SKIP() << "openssl could not make a certificate: " << out;
  daemon_double::Options o;
  o.passphrase = proxy_test::Passphrase();
  o.cert_file = cert;
  o.key_file = key;
  DaemonDouble d(o);
  ASSERT_TRUE(d.Start());
  d.Route("GET", "/zq/r/v2/storage/pools", JsonReply("{\"total\":3}"));
  nv_proxy_settings::SetConfigFile(ConfigFile(
      dir.path(), "control_server_ip = 127.0.0.1\nhttps = 1\nbackupd_port = " +
                      std::to_string(d.port()) + "\n"));
  proxy_test::ResetCaches();
  {
    // Not trusted: the certificate is refused and nothing is read.
    NvBackupdProxy b("");
    EXPECT_EQ(b.PoolGetAllInfos(), "");
    EXPECT_TRUE(d.Log().empty());
  }
  bl::BlHttpProxy::SetDefaultCaFile(cert);
  {
    NvBackupdProxy b("");
    EXPECT_EQ(b.PoolGetAllInfos(), "{\"total\":3}");
    EXPECT_EQ(d.ChallengeFetches(), 1);
  }
  bl::BlHttpProxy::SetDefaultCaFile("");
  nv_proxy_settings::SetConfigFile("");
  proxy_test::ResetCaches();
}

}  // namespace
