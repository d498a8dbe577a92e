// Shared set-up of the daemon client tests: a daemon double on a free
// loopback port, a fixture server configuration pointing the clients at it,
// clean challenge caches, and helpers to compare JSON bodies by value.
#ifndef TREMLOW_TESTS_CONTROLPLANE_PROXY_FIXTURE_H_
#define TREMLOW_TESTS_CONTROLPLANE_PROXY_FIXTURE_H_

#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "controlplane/nv_backupd_proxy.h"
#include "controlplane/nv_proxy_settings.h"
#include "controlplane/nv_readiness.h"
#include "controlplane/nv_storaged_proxy.h"
#include "platform/crypto/bl_passphrase.h"
#include "support/daemon_double.h"
#include "support/test_temp_dir.h"

namespace proxy_test {

inline std::string Passphrase() {
  const bl::secure_string p = bl::GetPassphrase();
  return std::string(p.data(), p.size());
}

// Compact text of a JSON text's value; "<not json>" when it is none.
inline std::string Canon(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  std::string errs;
  if (!r->parse(text.data(), text.data() + text.size(), &v, &errs))
    return "<not json>";
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  return Json::writeString(w, v);
}

// A loopback port nothing listens on.
inline int DeadPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

inline void ResetCaches() {
  NvBackupdProxy b("127.0.0.1");
  b.SetChallengeKey("");
  b.SetExpireTime(0);
  NvStoragedProxy s("127.0.0.1");
  s.SetChallengeKey("");
  s.SetExpireTime(0);
}

inline void NoSleep(int) {}

// The double and the configuration; both clients point at the double.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon_double::Options o;
    o.passphrase = Passphrase();
    double_.reset(new daemon_double::DaemonDouble(o));
    ASSERT_TRUE(double_->Start());
    WriteConfig("control_server_ip = 127.0.0.1\nserver_ip = 127.0.0.1\n"
                "backupd_port = " + std::to_string(double_->port()) +
                "\nstoraged_port = " + std::to_string(double_->port()) +
                "\nhttp_timeout = 10\n");
    ResetCaches();
    nv_readiness::SetSleep(NoSleep);
  }
  void TearDown() override {
    double_->Stop();
    nv_proxy_settings::SetConfigFile("");
    nv_readiness::SetSleep(nullptr);
    ResetCaches();
  }
  void WriteConfig(const std::string& text) {
    const std::string path = dir_.path() + "/cd_server.conf";
    std::ofstream(path) << text;
    nv_proxy_settings::SetConfigFile(path);
  }
  daemon_double::DaemonDouble& d() { return *double_; }

  TestTempDir dir_{"nv_proxy_test"};
  std::unique_ptr<daemon_double::DaemonDouble> double_;
};

}  // namespace proxy_test

#endif  // TREMLOW_TESTS_CONTROLPLANE_PROXY_FIXTURE_H_
