// The agent configuration and the host id file, in a scratch root.
#include "service/nv_agent_config.h"

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/crypto/crypto_test_util.h"
#include "support/test_temp_dir.h"

namespace {

using crypto_test::ReadFile;
using crypto_test::WriteFile;

const char kAgentDir[] = "/opt/velmora/nv_agent";
const std::string kId32 = "0123456789abcdef0123456789ABCDEF";

class NvSysConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(root_.path().empty()); }

  std::string ConfDir() const { return root_.path() + "/etc/nv_agent"; }
  std::string ConfFile() const { return ConfDir() + "/cd_agent.conf"; }
  std::string HostidDir() const { return root_.path() + "/etc/opt/velmora"; }
  std::string HostidFile() const { return HostidDir() + "/hostid"; }

  std::unique_ptr<NvSysConfig> Open() {
    return std::make_unique<NvSysConfig>(kAgentDir, ConfFile(), HostidFile());
  }

  void WriteConf(const std::string& text) {
    ::mkdir((root_.path() + "/etc").c_str(), 0755);
    ::mkdir(ConfDir().c_str(), 0755);
    ASSERT_TRUE(WriteFile(ConfFile(), text));
  }

  void WriteHostid(const std::string& text) {
    Open()->GetHostidPath();  // makes the directory
    ASSERT_TRUE(WriteFile(HostidFile(), text));
  }

  // Names in the host id directory, so stray temporary files show.
  std::vector<std::string> HostidDirEntries() const {
    std::vector<std::string> names;
    DIR* d = opendir(HostidDir().c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    return names;
  }

  // Lets others into the scratch root down to the host id directory.
  void OpenHostidDirToOthers() {
    for (const std::string& dir : {root_.path(), root_.path() + "/etc",
                                   root_.path() + "/etc/opt", HostidDir()}) {
      ASSERT_EQ(0, ::chmod(dir.c_str(), 0755));
    }
  }

  // body's exit code in a forked child that, when run as root, drops to the
  // unprivileged user 65534 first (77 when it cannot); -1 when the child
  // did not exit.
  static int RunAsNobody(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      if (geteuid() == 0 &&
          (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
           setresuid(65534, 65534, 65534) != 0))
        _exit(77);
      _exit(body());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  TestTempDir root_{"nv_agent_"};
};

TEST_F(NvSysConfigTest, NoFilesAtAll) {
  std::unique_ptr<NvSysConfig> config = Open();
  EXPECT_EQ(ConfFile(), config->GetCdConfFile());
  EXPECT_EQ("", config->GetClientUUID());
  EXPECT_EQ(1, config->GetClientType());
  EXPECT_FALSE(config->IsSafeEnabled());
  EXPECT_TRUE(config->IsCryptoEnabled());
  for (const std::string& text :
       {config->GetServerIP(), config->GetUserName(), config->GetClientName(),
        config->GetAPIKey(), config->GetControlIP(), config->GetDataIP(), config->GetHostid()}) {
    EXPECT_EQ("", text);
  }
  // Asking for the host id path makes its directory, not the file.
  EXPECT_EQ(HostidFile(), config->GetHostidPath());
  struct stat st;
  EXPECT_EQ(0, ::stat(HostidDir().c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_NE(0, ::stat(HostidFile().c_str(), &st));
}

TEST_F(NvSysConfigTest, ReadingRules) {
  // Columns: missing, then "", "0", "1", "-5", "2", "abc".
  const char* const values[] = {nullptr, "", "0", "1", "-5", "2", "abc"};
  struct Row {
    const char* key;
    std::string (*get)(NvSysConfig&);
    const char* expected[7];
  } rows[] = {
      {"ClientType", [](NvSysConfig& c) { return std::to_string(c.GetClientType()); },
       {"1", "1", "0", "1", "-5", "2", "0"}},
      {"SafeEnable", [](NvSysConfig& c) { return std::string(c.IsSafeEnabled() ? "t" : "f"); },
       {"f", "f", "f", "t", "t", "t", "f"}},
      {"EnableCrypto",
       [](NvSysConfig& c) { return std::string(c.IsCryptoEnabled() ? "t" : "f"); },
       {"t", "f", "f", "t", "f", "f", "f"}},
      {"DataIP", [](NvSysConfig& c) { return c.GetDataIP(); },
       {"", "", "0", "1", "-5", "2", "abc"}},
  };
  for (const Row& row : rows) {
    for (size_t i = 0; i < 7; ++i) {
      SCOPED_TRACE(std::string(row.key) + " = " + (values[i] ? values[i] : "(missing)"));
      WriteConf(std::string("Other = 1\n") +
                (values[i] ? std::string(row.key) + " = " + values[i] + "\n" : ""));
      EXPECT_EQ(row.expected[i], row.get(*Open()));
    }
  }
}

TEST_F(NvSysConfigTest, SettersAndSave) {
  WriteConf("Kept = 1\nServerIP = 10.0.0.1\n");
  {
    std::unique_ptr<NvSysConfig> config = Open();
    config->SetServerIP("10.0.0.2");
    config->SetServerPort(9003);
    config->SetUserName("admin");
    config->SetClientName("host one");
    config->SetAPIKey("k-123");
    config->SetControlIP("10.0.0.3");
    config->SetDataIP("10.0.0.4");
    config->SetCryptoEnabled(false);
    config->SetLogPath("/var/log/agent");
    // A line break could add keys on rewrite: refused, old value kept.
    config->SetDataIP("10.0.0.5\nClientType = 9");
    config->SetUserName("x\r");
    config->SaveConfig();
  }
  EXPECT_EQ(
      "ApiKey = k-123\nClientName = host one\nControlIP = 10.0.0.3\nDataIP = 10.0.0.4\n"
      "EnableCrypto = 0\nKept = 1\nLogPath = /var/log/agent\nServerIP = 10.0.0.2\n"
      "ServerPort = 9003\nUserName = admin\n",
      ReadFile(ConfFile()));
  std::unique_ptr<NvSysConfig> again = Open();
  EXPECT_EQ("10.0.0.2", again->GetServerIP());
  EXPECT_EQ("admin", again->GetUserName());
  EXPECT_EQ("host one", again->GetClientName());
  EXPECT_EQ("k-123", again->GetAPIKey());
  EXPECT_EQ("10.0.0.3", again->GetControlIP());
  EXPECT_EQ("10.0.0.4", again->GetDataIP());
  EXPECT_FALSE(again->IsCryptoEnabled());
  EXPECT_EQ(1, again->GetClientType());
}

TEST_F(NvSysConfigTest, SettersRefuseALineLongerThanTheFileKeeps) {
  WriteConf("ApiKey = old-key\nDataIP = 10.0.0.1\n");
  // "ApiKey=" and 504 characters: 511, the longest line there is.
  const std::string longest = "K" + std::string(503, 'k');
  const std::string too_long = "Secret" + std::string(595, 's');
  ASSERT_EQ(601u, too_long.size());
  {
    std::unique_ptr<NvSysConfig> config = Open();
    ::testing::internal::CaptureStderr();
    config->SetAPIKey(too_long);
    config->SetAPIKey(longest + "k");  // one too many
    config->SetDataIP(std::string(600, '1'));
    std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, logged.find("DataIP")) << logged;
    EXPECT_EQ(std::string::npos, logged.find("Secret")) << logged;
    EXPECT_EQ("old-key", config->GetAPIKey());  // the old value stays
    EXPECT_EQ("10.0.0.1", config->GetDataIP());
    config->SaveConfig();
  }
  EXPECT_EQ("ApiKey = old-key\nDataIP = 10.0.0.1\n", ReadFile(ConfFile()));
  EXPECT_EQ("old-key", Open()->GetAPIKey());
  {
    std::unique_ptr<NvSysConfig> config = Open();
    config->SetAPIKey(longest);
    config->SaveConfig();
  }
  EXPECT_EQ(longest, Open()->GetAPIKey());
}

TEST_F(NvSysConfigTest, HostidFileContents) {
  struct Row {
    const char* name;
    std::string file;
    std::string uuid;
  } rows[] = {
      {"id and line feed", kId32 + "\n", kId32},
      {"short id, carriage return and line feed", "abc\r\ntrailing", "abc"},
      {"40 characters", kId32 + "01234567", kId32},
      {"empty file", "", ""},
      {"NUL ends the id", std::string("ab\0cd", 5), "ab"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteHostid(row.file);
    EXPECT_EQ(row.uuid, Open()->GetClientUUID());
  }
  // A uuid in the configuration wins over the host id.
  WriteHostid(kId32);
  WriteConf("ClientUuid = from-conf\n");
  EXPECT_EQ("from-conf", Open()->GetClientUUID());
  EXPECT_EQ(kId32, Open()->GetHostid());
}

TEST_F(NvSysConfigTest, SetHostidReplacesTheWholeFile) {
  std::unique_ptr<NvSysConfig> config = Open();
  // A new file gets mode 0640.
  ASSERT_TRUE(config->SetHostid(kId32));
  struct stat st;
  ASSERT_EQ(0, ::stat(HostidFile().c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  EXPECT_EQ(kId32, ReadFile(HostidFile()));

  // A shorter id leaves nothing of the longer one; the mode stays.
  ASSERT_EQ(0, ::chmod(HostidFile().c_str(), 0644));
  ASSERT_TRUE(config->SetHostid("0123456789"));
  EXPECT_EQ("0123456789", ReadFile(HostidFile()));
  ASSERT_EQ(0, ::stat(HostidFile().c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 07777);
  EXPECT_EQ(std::vector<std::string>{"hostid"}, HostidDirEntries());

  // A directory in the file's place cannot be replaced: false, and it stays.
  ASSERT_EQ(0, ::unlink(HostidFile().c_str()));
  ASSERT_EQ(0, ::mkdir(HostidFile().c_str(), 0755));
  EXPECT_FALSE(config->SetHostid("zzz"));
  ASSERT_EQ(0, ::stat(HostidFile().c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(std::vector<std::string>{"hostid"}, HostidDirEntries());
}

// Owner and group stay whatever they are, root's 0 included.
TEST_F(NvSysConfigTest, SetHostidKeepsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can hand a file to others";
  const struct {
    uid_t uid;
    gid_t gid;
  } owners[] = {{65534, 0}, {0, 65534}, {65534, 65534}, {1234, 5678}, {0, 0}};
  for (const auto& o : owners) {
    SCOPED_TRACE(std::to_string(o.uid) + ":" + std::to_string(o.gid));
    WriteHostid(kId32);
    ASSERT_EQ(0, ::chown(HostidFile().c_str(), o.uid, o.gid));
    ASSERT_EQ(0, ::chmod(HostidFile().c_str(), 0604));
    ASSERT_TRUE(Open()->SetHostid("new-id"));
    struct stat st;
    ASSERT_EQ(0, ::stat(HostidFile().c_str(), &st));
    EXPECT_EQ(o.uid, st.st_uid);
    EXPECT_EQ(o.gid, st.st_gid);
    EXPECT_EQ(0604u, st.st_mode & 07777);
    EXPECT_EQ("new-id", ReadFile(HostidFile()));
  }
  EXPECT_EQ(std::vector<std::string>{"hostid"}, HostidDirEntries());
}

// The host id path as a symbolic link: the link stays, the file it names
// gets the id in its own directory, with its own mode, owner and group.
TEST_F(NvSysConfigTest, SetHostidThroughASymbolicLink) {
  Open()->GetHostidPath();  // makes the directory
  const std::string real_dir = root_.path() + "/real";
  ASSERT_EQ(0, ::mkdir(real_dir.c_str(), 0755));
  const std::string target = real_dir + "/hostid.real";
  ASSERT_TRUE(WriteFile(target, kId32));
  ASSERT_EQ(0, ::chmod(target.c_str(), 0600));
  if (geteuid() == 0) {
    ASSERT_EQ(0, ::chown(target.c_str(), 65534, 0));
  }
  struct stat before;
  ASSERT_EQ(0, ::stat(target.c_str(), &before));

  auto expect_link_kept = [&](const std::string& link_text) {
    struct stat st;
    ASSERT_EQ(0, ::lstat(HostidFile().c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    char buf[4096];
    ssize_t n = ::readlink(HostidFile().c_str(), buf, sizeof(buf));
    ASSERT_GT(n, 0);
    EXPECT_EQ(link_text, std::string(buf, static_cast<size_t>(n)));
    ASSERT_EQ(0, ::lstat(target.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(before.st_uid, st.st_uid);
    EXPECT_EQ(before.st_gid, st.st_gid);
  };

  // An absolute link.
  ASSERT_EQ(0, ::symlink(target.c_str(), HostidFile().c_str()));
  std::unique_ptr<NvSysConfig> config = Open();
  ASSERT_TRUE(config->SetHostid("0123456789"));
  expect_link_kept(target);
  EXPECT_EQ("0123456789", ReadFile(target));
  EXPECT_EQ("0123456789", config->GetClientUUID());

  // A relative link through a second link beside it.
  ASSERT_EQ(0, ::unlink(HostidFile().c_str()));
  const std::string hop = HostidDir() + "/hop";
  ASSERT_EQ(0, ::symlink("../../../real/hostid.real", hop.c_str()));
  ASSERT_EQ(0, ::symlink("hop", HostidFile().c_str()));
  ASSERT_TRUE(config->SetHostid("abc"));
  expect_link_kept("hop");
  EXPECT_EQ("abc", ReadFile(target));
  struct stat st;
  ASSERT_EQ(0, ::lstat(hop.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ("abc", Open()->GetHostid());

  // No temporary file is left in either directory.
  std::vector<std::string> names = HostidDirEntries();
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"hop", "hostid"}), names);
  DIR* d = opendir(real_dir.c_str());
  ASSERT_NE(nullptr, d);
  std::vector<std::string> real_names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") real_names.push_back(n);
  }
  closedir(d);
  EXPECT_EQ(std::vector<std::string>{"hostid.real"}, real_names);

  // A dangling link gets its target made; a loop is refused.
  ASSERT_EQ(0, ::unlink(target.c_str()));
  ASSERT_TRUE(config->SetHostid("made"));
  EXPECT_EQ("made", ReadFile(target));
  ASSERT_EQ(0, ::lstat(HostidFile().c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(0, ::unlink(hop.c_str()));
  ASSERT_EQ(0, ::symlink("hostid", hop.c_str()));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(config->SetHostid("loop"));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ("made", ReadFile(target));
}

TEST_F(NvSysConfigTest, SetClientUuidLivesInTheHostidFileOnly) {
  WriteConf("ClientUuid = old-uuid\nServerIP = 10.0.0.1\n");
  WriteHostid(kId32);
  std::unique_ptr<NvSysConfig> config = Open();
  EXPECT_EQ("old-uuid", config->GetClientUUID());
  EXPECT_TRUE(config->SetClientUuid("new-uuid"));
  EXPECT_EQ("new-uuid", config->GetClientUUID());
  config->SaveConfig();
  EXPECT_EQ("ClientUuid = \nServerIP = 10.0.0.1\n", ReadFile(ConfFile()));
  EXPECT_EQ("new-uuid", ReadFile(HostidFile()));
  EXPECT_EQ("new-uuid", Open()->GetClientUUID());
}

// A host id that cannot be written leaves the client's identity as it was:
// the child drops to an unprivileged user, whom the root-owned host id
// directory does not let write, while the configuration's stays writable.
TEST_F(NvSysConfigTest, SetClientUuidKeepsTheUuidWhenTheHostidCannotBeSet) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  WriteConf("ClientUuid = cfg-uuid\nServerIP = 10.0.0.1\n");
  WriteHostid("old-uuid");
  OpenHostidDirToOthers();
  ASSERT_EQ(0, ::chmod(HostidFile().c_str(), 0644));
  ASSERT_EQ(0, ::chown(ConfDir().c_str(), 65534, 65534));
  ASSERT_EQ(0, ::chown(ConfFile().c_str(), 65534, 65534));
  const int code = RunAsNobody([this]() {
    if (access(HostidDir().c_str(), W_OK) == 0) return 78;
    NvSysConfig config(kAgentDir, ConfFile(), HostidFile());
    ::testing::internal::CaptureStderr();
    const bool set = config.SetClientUuid("new-uuid");
    const std::string logged = ::testing::internal::GetCapturedStderr();
    const std::string uuid = config.GetClientUUID();
    config.SaveConfig();
    if (set) return 1;
    if (logged.find("set hostid failed") == std::string::npos) return 2;
    return uuid == "cfg-uuid" ? 0 : 3;
  });
  if (code == 77 || code == 78) {
    GTEST_SKIP() << "cannot keep the host id directory from the child";
  }
  EXPECT_EQ(0, code);
  EXPECT_EQ("ClientUuid = cfg-uuid\nServerIP = 10.0.0.1\n", ReadFile(ConfFile()));
  EXPECT_EQ("old-uuid", ReadFile(HostidFile()));
  EXPECT_EQ("cfg-uuid", Open()->GetClientUUID());
}

// A reader that may only read the host id file still gets the id: as root
// the reading child drops to an unprivileged user, whom mode 0444 of a
// root-owned file lets only read.
TEST_F(NvSysConfigTest, ReadOnlyHostidFile) {
  WriteHostid(kId32 + "\n");
  ASSERT_EQ(0, ::chmod(HostidFile().c_str(), 0444));
  OpenHostidDirToOthers();
  const int code = RunAsNobody([this]() {
    if (access(HostidFile().c_str(), W_OK) == 0) return 78;  // not read-only here
    NvSysConfig config(kAgentDir, ConfFile(), HostidFile());
    return config.GetClientUUID() == kId32 ? 0 : 1;
  });
  if (code == 77 || code == 78) {
    GTEST_SKIP() << "cannot make the host id file read-only for the reader";
  }
  EXPECT_EQ(0, code);
}

TEST_F(NvSysConfigTest, ResetClientInfoDeletesBothFiles) {
  WriteConf("ServerIP = 10.0.0.1\n");
  WriteHostid(kId32);
  std::unique_ptr<NvSysConfig> config = Open();
  EXPECT_TRUE(config->ResetClientInfo());
  struct stat st;
  EXPECT_NE(0, ::stat(ConfFile().c_str(), &st));
  EXPECT_NE(0, ::stat(HostidFile().c_str(), &st));
  EXPECT_EQ("10.0.0.1", config->GetServerIP());  // memory keeps its values
  EXPECT_EQ("", config->GetClientUUID());
  // Nothing left to delete is still true.
  EXPECT_TRUE(config->ResetClientInfo());
}

TEST(NvSysConfigPathsTest, PathsDeriveFromTheInstallDirectory) {
  struct Row {
    const char* exe_dir;
    const char* install;
    const char* config;
    const char* log;
  } rows[] = {
      {"/opt/velmora/nv_agent", "/opt/velmora/nv_agent/", "/etc/velmora/nv_agent/",
       "/var/log/velmora/"},
      {"/opt/tremlow", "/opt/tremlow/", "/etc/tremlow/", "/var/log/tremlow/"},
      {"/usr/bin", "/usr/bin/", "/etc/", "/var/log/"},
      {"/home/adoption/nv_agent_x", "/home/adoption/nv_agent_x/", "/etc/on/nv_agent_x/",
       "/var/log/velmora/"},
  };
  for (const Row& row : rows) {
    NvSysConfig config(row.exe_dir, "/nonexistent/cd_agent.conf", "/nonexistent/hostid");
    EXPECT_EQ(row.install, config.GetInstallPath()) << row.exe_dir;
    EXPECT_EQ(row.config, config.GetConfigPath()) << row.exe_dir;
    EXPECT_EQ(row.log, config.GetLogPath()) << row.exe_dir;
    EXPECT_EQ("7.2.1103.104", config.GetClientVerion());
  }
  NvSysConfig fixed;
  EXPECT_EQ("/etc/nv_agent/cd_agent.conf", fixed.GetCdConfFile());
}

}  // namespace
