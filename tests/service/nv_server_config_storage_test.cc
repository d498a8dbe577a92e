#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/crypto/bl_passphrase.h"
#include "service/nv_server_config.h"
#include "support/daemon_double.h"
#include "support/private_mounts.h"
#include "support/private_netns.h"
#include "support/test_temp_dir.h"

namespace {

const char kRoot[] = "/var/lib/norvane3/storaged/data/";
const char kInstall[] = "/opt/velmora/norvane_controlserver";

bool Sh(const std::string& cmd) {
  return system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// A configuration file with the given text in a scratch directory.
class ConfigFile {
 public:
  explicit ConfigFile(const std::string& text) : _dir("nv_storage_test") {
    _path = _dir.path() + "/cd_server.conf";
    std::ofstream(_path) << text;
  }
  const std::string& path() const { return _path; }

 private:
  TestTempDir _dir;
  std::string _path;
};

// Clears the class-wide caches around a test.
class NvStoragePathTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    NvServerConfig::_local_storage_path.clear();
    NvServerConfig::_server_uuid.clear();
  }
};

TEST_F(NvStoragePathTest, PathsBelowTheStorageRoot) {
  NvServerConfig::_local_storage_path = kRoot;
  const std::string root = kRoot;
  NvServerConfig config(kInstall, "/nonexistent/cd_server.conf");
  const struct {
    std::string path, moved, relative, uuid;
  } cases[] = {
      {root + "U1/pool/f", root + "U2/pool/f", "/pool/f", "U1"},
      {root + "U1/x", root + "U2/x", "/x", "U1"},
      {root + "U1", "", "", ""},
      {root + "U1/", root + "U2/", "/", "U1"},
      {root, "", "", ""},
      {root + "U", "", "", ""},
      {"/elsewhere/U1/pool/f", "", "", ""},
      // The root further in is no storage path.
      {"/mnt" + root + "U1/pool/f", "", "", ""},
      {"/var/lib/norvane3/storaged/data2/U1/pool/f", "", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(config.GetNewStoragePath(c.path, "U2"), c.moved);
    EXPECT_EQ(NvServerConfig::GetPoolRelativePath(c.path), c.relative);
    EXPECT_EQ(NvServerConfig::GetStorageUuidByPath(c.path), c.uuid);
  }
}

TEST_F(NvStoragePathTest, DirectorySizeOfAPathWithABlank) {
  TestTempDir dir("nv_storage_test");
  const std::string tree = dir.path() + "/a b";
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
  std::ofstream(tree + "/sub/f", std::ios::binary) << std::string(200 * 1024, 'x');
  const int64_t size = NvServerConfig::DirectoryGetSize(tree);
  EXPECT_GE(size, 200 * 1024);
  EXPECT_LT(size, 400 * 1024);
  EXPECT_EQ(size % 1024, 0);
  EXPECT_EQ(NvServerConfig::DirectoryGetSize(dir.path() + "/missing"), 0);
  const std::string marker = dir.path() + "/pwned";
  NvServerConfig::DirectoryGetSize("x'; touch " + marker + "; echo '");
  NvServerConfig::DirectoryGetSize("--files0-from=" + marker);
  struct stat st;
  EXPECT_NE(stat(marker.c_str(), &st), 0);
}

// The host id file on a tmpfs over "/etc/opt" in a private namespace.
TEST_F(NvStoragePathTest, HostIdFromTheVendorsFile) {
  TestTempDir scratch("nv_storage_ns");
  const std::string s = scratch.path();
  RUN_IN_PRIVATE_NETNS([s]() -> std::string {
    const std::string err = private_mounts::TmpfsOver("/etc/opt", s);
    if (!err.empty()) return err;
    NvServerConfig config(kInstall, "/nonexistent/cd_server.conf");
    // Missing file in a missing directory: cannot be made, empty id.
    if (config.GetServerUuid() != "") return "id without a directory";
    if (mkdir("/etc/opt/velmora", 0755) != 0) return "mkdir";
    // Missing file in an existing directory: made empty, empty id, no cache.
    if (config.GetServerUuid() != "") return "id of a new file";
    struct stat st;
    if (stat("/etc/opt/velmora/hostid", &st) != 0 || st.st_size != 0)
      return "host id file not made empty";
    if (!NvServerConfig::_server_uuid.empty()) return "empty id cached";
    std::ofstream("/etc/opt/velmora/hostid") << "4f1c-77\r\nrest\n";
    if (config.GetServerUuid() != "4f1c-77") return "id with CR LF";
    // Cached for the life of the process.
    std::ofstream("/etc/opt/velmora/hostid") << "other\n";
    NvServerConfig again(kInstall, "/nonexistent/cd_server.conf");
    if (again.GetServerUuid() != "4f1c-77") return "cache not used";
    NvServerConfig::_server_uuid.clear();
    std::ofstream("/etc/opt/velmora/hostid", std::ios::binary)
        << std::string("a\0b", 3);
    if (again.GetServerUuid() != "a") return "id cut at NUL";
    NvServerConfig::_server_uuid.clear();
    std::ofstream("/etc/opt/velmora/hostid") << std::string(300, 'z');
    if (again.GetServerUuid() != std::string(256, 'z')) return "256 bytes";
    // Another directory for tests of the same look-up.
    NvServerConfig::_server_uuid.clear();
    if (mkdir("/etc/opt/alt", 0755) != 0 || mkdir("/etc/opt/alt/velmora", 0755))
      return "mkdir alt";
    std::ofstream("/etc/opt/alt/velmora/hostid") << "alt-id\n";
    again.SetHostIdDir("/etc/opt/alt");
    if (again.GetServerUuid() != "alt-id") return "host id dir";
    return "";
  });
}

TEST_F(NvStoragePathTest, LocalAddressesAreThoseOfTheCards) {
  ConfigFile remote("control_server_ip = 10.9.9.9\n");
  ConfigFile local("control_server_ip = 10.0.0.5\n");
  ConfigFile none("");
  RUN_IN_PRIVATE_NETNS([&]() -> std::string {
    if (!Sh("ip link add v0 type veth peer name v1") ||
        !Sh("ip link set v0 up") || !Sh("ip addr add 10.0.0.5/24 dev v0") ||
        !Sh("ip addr add 10.0.0.6/24 dev v0 label v0:1") ||
        !Sh("ip -6 addr add 2001:db8::5/64 dev v0 nodad"))
      return "cannot set up the cards";
    for (const char* ip : {"127.0.0.1", "0.0.0.0", "10.0.0.5", "10.0.0.6",
                           "2001:db8::5"})
      if (!NvServerConfig::IsLocalIp(ip)) return std::string("not local ") + ip;
    for (const char* ip : {"10.0.0.50", "10.0.0.", "192.0.2.1", "", "::2"})
      if (NvServerConfig::IsLocalIp(ip)) return std::string("local ") + ip;
    NvServerConfig r(kInstall, remote.path());
    NvServerConfig l(kInstall, local.path());
    NvServerConfig n(kInstall, none.path());
    if (r.IsOnControlServer()) return "remote control server";
    if (!l.IsOnControlServer()) return "local control server";
    if (!n.IsOnControlServer()) return "default 0.0.0.0";
    return "";
  });
}

std::string Passphrase() {
  const bl::secure_string p = bl::GetPassphrase();
  return std::string(p.data(), p.size());
}

// The storage daemon double on its default address 127.0.0.1:50306, which
// the client takes when no configuration names another, in a private
// network namespace.
TEST_F(NvStoragePathTest, StorageRootFromTheStorageDaemon) {
  ConfigFile ask("");
  ConfigFile no_ask("check_storaged = 0\n");
  RUN_IN_PRIVATE_NETNS([&]() -> std::string {
    std::vector<int> sleeps;
    auto record = [&sleeps](int ms) { sleeps.push_back(ms); };

    // check_storaged 0: the fixed root, no request.
    {
      NvServerConfig c(kInstall, no_ask.path());
      c.SetStorageRetrySleep(record);
      if (c.GetStoragePath() != kRoot) return "fixed root";
      if (!sleeps.empty()) return "slept without a daemon request";
    }
    NvServerConfig::_local_storage_path.clear();

    // No daemon: eleven attempts, a sleep after each, nothing cached.
    {
      NvServerConfig c(kInstall, ask.path());
      c.SetStorageRetrySleep(record);
      if (c.GetStoragePath() != "") return "root without a daemon";
      if (sleeps.size() != 11) return "attempts " + std::to_string(sleeps.size());
      for (int ms : sleeps)
        if (ms != 3000) return "sleep of " + std::to_string(ms);
      if (!NvServerConfig::_local_storage_path.empty()) return "empty cached";
    }

    daemon_double::Options o;
    o.port = 50306;
    o.passphrase = Passphrase();
    daemon_double::DaemonDouble d(o);
    if (!d.Start()) return "double cannot bind 127.0.0.1:50306";
    d.Route("GET", "/zq/r/file_uris",
            {daemon_double::JsonReply("{\"error\":{\"code\":5}}", 500),
             daemon_double::JsonReply("[]"),
             daemon_double::JsonReply(
                 "[{\"uri\":\"/zq/data\",\"dir\":\"/srv/store\"}]")});
    sleeps.clear();
    NvServerConfig c(kInstall, ask.path());
    c.SetStorageRetrySleep(record);
    if (c.GetStoragePath() != "/srv/store/") return "root " + c.GetStoragePath();
    if (sleeps.size() != 2) return "sleeps " + std::to_string(sleeps.size());
    if (d.Log("GET", "/zq/r/file_uris").size() != 3) return "requests";
    // Cached: no further request, also from a new object.
    NvServerConfig again(kInstall, ask.path());
    if (again.GetStoragePath() != "/srv/store/") return "cached root";
    if (d.Log("GET", "/zq/r/file_uris").size() != 3) return "asked again";
    if (NvServerConfig::GetStorageUuidByPath("/srv/store/U9/p") != "U9")
      return "uuid below the daemon's root";
    d.Stop();
    return "";
  });
}

}  // namespace
