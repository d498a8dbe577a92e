// Keys of the server configuration: reading rules, defaults, setters and
// saving, the encrypted credentials, the VM sockets and the backup daemon's
// address from the storage daemon's defaults file.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/crypto/bl_passphrase.h"
#include "platform/crypto/crypto_test_util.h"
#include "service/nv_server_config.h"
#include "support/test_temp_dir.h"

namespace {

using crypto_test::Quote;
using crypto_test::ReadFile;
using crypto_test::RunOk;
using crypto_test::WriteFile;

const char kController[] = "/opt/velmora/norvane_controlserver";

// Every getter as a text, so one table holds texts, numbers and flags.
using Getter = std::function<std::string(NvServerConfig&)>;

Getter Get(std::string (NvServerConfig::*m)()) {
  return [m](NvServerConfig& c) { return (c.*m)(); };
}
Getter Get(int (NvServerConfig::*m)()) {
  return [m](NvServerConfig& c) { return std::to_string((c.*m)()); };
}
Getter Get(bool (NvServerConfig::*m)()) {
  return [m](NvServerConfig& c) { return std::string((c.*m)() ? "true" : "false"); };
}
Getter Get(bl::secure_string (NvServerConfig::*m)()) {
  return [m](NvServerConfig& c) {
    bl::secure_string v = (c.*m)();
    return std::string(v.data(), v.size());
  };
}

// key -> value lines of a file as the rewrite leaves it, in file order.
std::vector<std::pair<std::string, std::string>> ParseLines(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find(" = ");
    out.emplace_back(at == std::string::npos ? line : line.substr(0, at),
                     at == std::string::npos ? "<no separator>" : line.substr(at + 3));
  }
  return out;
}

class NvServerConfigKeysTest : public ::testing::Test {
 protected:
  void TearDown() override { bl::ResetPassphrase(); }

  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  std::string ConfFile() const { return Path("cd_server.conf"); }
  std::string DefaultsDir() const { return Path("default"); }

  void WriteConf(const std::string& text) { ASSERT_TRUE(WriteFile(ConfFile(), text)); }

  std::unique_ptr<NvServerConfig> Open(const std::string& exe_dir = kController) {
    return std::make_unique<NvServerConfig>(exe_dir, ConfFile(), DefaultsDir());
  }

  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_EQ(0, ::mkdir(DefaultsDir().c_str(), 0755));
  }

  TestTempDir dir_{"nv_keys_"};
};

// Columns: the key missing, then its value "", "0", "1", "-5", "2", "true",
// "abc".
const char* const kValues[] = {nullptr, "", "0", "1", "-5", "2", "true", "abc"};
constexpr size_t kValueCount = sizeof(kValues) / sizeof(kValues[0]);

TEST_F(NvServerConfigKeysTest, ReadingRules) {
  struct Row {
    const char* rule;
    const char* key;
    Getter get;
    const char* expected[kValueCount];
  } rows[] = {
      {"T1", "db_name", Get(&NvServerConfig::GetDbName),
       {"nv_db", "nv_db", "0", "1", "-5", "2", "true", "abc"}},
      {"T2", "dedup_path", Get(&NvServerConfig::GetDedupPath),
       {"", "", "0", "1", "-5", "2", "true", "abc"}},
      {"N1", "http_timeout", Get(&NvServerConfig::GetHttpTimtout),
       {"120", "120", "0", "1", "-5", "2", "0", "0"}},
      {"N2", "log_reserve_days", Get(&NvServerConfig::GetLogReserveDays),
       {"10", "0", "0", "1", "-5", "2", "0", "0"}},
      {"N3", "db_port", Get(&NvServerConfig::GetDbPort),
       {"3306", "3306", "3306", "1", "3306", "2", "3306", "3306"}},
      {"B1 missing 0, only 1", "enable_ipv6", Get(&NvServerConfig::IsEnableIPv6),
       {"false", "false", "false", "true", "false", "false", "false", "false"}},
      {"B1 missing 1, only 1", "enable_crypto", Get(&NvServerConfig::IsCryptoEnabled),
       {"true", "false", "false", "true", "false", "false", "false", "false"}},
      {"B1 missing 1, above 0", "vm_enable_unix_socket",
       Get(&NvServerConfig::CheckVmEnableUnixSocket),
       {"true", "false", "false", "true", "false", "true", "false", "false"}},
      {"B2 default false", "https", Get(&NvServerConfig::IsHttpsEnable),
       {"false", "false", "false", "true", "true", "true", "false", "false"}},
      {"B2 default true", "check_storaged", Get(&NvServerConfig::CheckStoraged),
       {"true", "true", "false", "true", "true", "true", "false", "false"}},
  };
  for (const Row& row : rows) {
    for (size_t i = 0; i < kValueCount; ++i) {
      SCOPED_TRACE(std::string(row.rule) + " " + row.key + " = " +
                   (kValues[i] ? "\"" + std::string(kValues[i]) + "\"" : "(missing)"));
      // Blanks around the value are no part of it.
      WriteConf(std::string("other = 1\n") +
                (kValues[i] ? std::string(row.key) + " =  " + kValues[i] + " \n" : ""));
      std::unique_ptr<NvServerConfig> config = Open();
      EXPECT_EQ(row.expected[i], row.get(*config));
    }
  }
}

TEST_F(NvServerConfigKeysTest, EveryKeyHasItsDefaultWithoutAFile) {
  // The storage daemon's defaults file names the backup daemon, which is the
  // server address when none is configured.
  ASSERT_TRUE(WriteFile(DefaultsDir() + "/norvane3-storaged", "BACKUPD_HOST=10.0.0.5\n"));
  struct Row {
    const char* name;
    Getter get;
    const char* expected;
  } rows[] = {
      {"GetServerIP", Get(&NvServerConfig::GetServerIP), "10.0.0.5"},
      {"GetStorageServerIP", Get(&NvServerConfig::GetStorageServerIP), "10.0.0.5"},
      {"GetStoragedIP", Get(&NvServerConfig::GetStoragedIP), "10.0.0.5"},
      {"GetServerIPv6", Get(&NvServerConfig::GetServerIPv6), "::"},
      {"IsEnableIPv6", Get(&NvServerConfig::IsEnableIPv6), "false"},
      {"GetHttpTimtout", Get(&NvServerConfig::GetHttpTimtout), "120"},
      {"GetDedupUpdateTime", Get(&NvServerConfig::GetDedupUpdateTime), "43200"},
      {"GetStoragePathOld", Get(&NvServerConfig::GetStoragePathOld), ""},
      {"GetLogReserveDays", Get(&NvServerConfig::GetLogReserveDays), "10"},
      {"GetDedupPath", Get(&NvServerConfig::GetDedupPath), ""},
      {"CheckStoraged", Get(&NvServerConfig::CheckStoraged), "true"},
      {"GetDbUserName", Get(&NvServerConfig::GetDbUserName), ""},
      {"GetDbPassword", Get(&NvServerConfig::GetDbPassword), ""},
      {"GetDbName", Get(&NvServerConfig::GetDbName), "nv_db"},
      {"GetDbPort", Get(&NvServerConfig::GetDbPort), "3306"},
      {"GetControlServerIP", Get(&NvServerConfig::GetControlServerIP), "0.0.0.0"},
      {"GetDbServerName", Get(&NvServerConfig::GetDbServerName), "0.0.0.0"},
      {"GetControlServerUnixSocketPath",
       Get(&NvServerConfig::GetControlServerUnixSocketPath),
       "/opt/velmora/norvane_controlserver/controlserverd.sock"},
      {"GetControlServerPort", Get(&NvServerConfig::GetControlServerPort), "9003"},
      {"GetPlatServerPort", Get(&NvServerConfig::GetPlatServerPort), "9527"},
      {"GetVmServerPort", Get(&NvServerConfig::GetVmServerPort), "52222"},
      {"GetOsControlServerPort", Get(&NvServerConfig::GetOsControlServerPort), "53888"},
      {"GetOsDataServerPort", Get(&NvServerConfig::GetOsDataServerPort), "53666"},
      {"GetHaServerPort", Get(&NvServerConfig::GetHaServerPort), "8890"},
      {"GetCdpControlServerPort", Get(&NvServerConfig::GetCdpControlServerPort), "9001"},
      {"GetCdpDataServerPort", Get(&NvServerConfig::GetCdpDataServerPort), "9002"},
      {"CheckVmEnableUnixSocket", Get(&NvServerConfig::CheckVmEnableUnixSocket), "true"},
      {"IsCryptoEnabled", Get(&NvServerConfig::IsCryptoEnabled), "true"},
      {"IsStrategyEnabled", Get(&NvServerConfig::IsStrategyEnabled), "false"},
      {"IsHttpsEnable", Get(&NvServerConfig::IsHttpsEnable), "false"},
      {"GetBackupdPort", Get(&NvServerConfig::GetBackupdPort), "50305"},
      {"GetStoragedPort", Get(&NvServerConfig::GetStoragedPort), "50306"},
      {"GetLogLevel", Get(&NvServerConfig::GetLogLevel), "1"},
      {"GetUserGroup", Get(&NvServerConfig::GetUserGroup), ""},
      {"GetSocketGid", Get(&NvServerConfig::GetSocketGid), ""},
  };
  std::unique_ptr<NvServerConfig> config = Open();  // no cd_server.conf
  for (const Row& row : rows) EXPECT_EQ(row.expected, row.get(*config)) << row.name;
}

TEST_F(NvServerConfigKeysTest, SettersAndSaveRewriteEveryKeySorted) {
  WriteConf("zz_read_only = kept\nserver_ip = 10.9.9.9\ndb_name = mydb\n# note = stays\n");
  {
    std::unique_ptr<NvServerConfig> config = Open();
    config->SetServerIP("10.1.2.3");
    config->SetServerIP("fe80::1");  // an IPv6 text leaves server_ip alone
    config->SetStorageServerIP("10.1.2.4");
    config->SetControlServerIP("10.1.2.5");
    config->SetLogReserveDays(-3);
    config->SetDedupPath("/data/dedup");
    config->SetStoragePath("/data/storage");
    config->SetLogPath("/data/log");
    config->SetCheckStoraged(false);
    config->SetCryptoEnabled(false);
    config->SetHttpsEnable(true);
    ASSERT_TRUE(config->SetDbUserName("dbuser"));
    ASSERT_TRUE(config->SetDbPassword("dbpass"));
    ASSERT_TRUE(config->SaveConfig());
  }
  std::vector<std::pair<std::string, std::string>> lines = ParseLines(ReadFile(ConfFile()));
  std::map<std::string, std::string> expected = {
      {"# note", "stays"},        {"check_storaged", "0"},
      {"control_server_ip", "10.1.2.5"}, {"db_name", "mydb"},
      {"db_password", "*"},       {"db_username", "*"},
      {"dedup_path", "/data/dedup"}, {"enable_crypto", "0"},
      {"https", "1"},             {"log_path", "/data/log"},
      {"log_reserve_days", "-3"}, {"server_ip", "10.1.2.3"},
      {"server_ipv6", "fe80::1"}, {"storage_path", "/data/storage"},
      {"storage_server_ip", "10.1.2.4"}, {"zz_read_only", "kept"},
  };
  ASSERT_EQ(expected.size(), lines.size()) << ReadFile(ConfFile());
  auto it = expected.begin();
  for (const auto& kv : lines) {
    EXPECT_EQ(it->first, kv.first);  // sorted as the map is
    if (it->second != "*") {
      EXPECT_EQ(it->second, kv.second) << kv.first;
    }
    ++it;
  }

  std::unique_ptr<NvServerConfig> again = Open();
  EXPECT_EQ("10.1.2.3", again->GetServerIP());
  EXPECT_EQ("fe80::1", again->GetServerIPv6());
  EXPECT_EQ("10.1.2.5", again->GetControlServerIP());
  EXPECT_EQ(-3, again->GetLogReserveDays());
  EXPECT_EQ("/data/dedup", again->GetDedupPath());
  EXPECT_FALSE(again->CheckStoraged());
  EXPECT_FALSE(again->IsCryptoEnabled());
  EXPECT_TRUE(again->IsHttpsEnable());
  EXPECT_EQ(bl::secure_string("dbuser"), again->GetDbUserName());
  EXPECT_EQ(bl::secure_string("dbpass"), again->GetDbPassword());
  EXPECT_EQ("mydb", again->GetDbName());
}

TEST_F(NvServerConfigKeysTest, SettersRefuseLineBreaks) {
  WriteConf("dedup_path = /old\n");
  std::unique_ptr<NvServerConfig> config = Open();
  config->SetDedupPath("/x\nserver_ip = 6.6.6.6");
  config->SetServerIP("1.2.3.4\r\nhttps = 1");
  config->SetControlServerIP("\n");
  config->SetLogPath("/log\r");
  EXPECT_EQ("/old", config->GetDedupPath());
  ASSERT_TRUE(config->SaveConfig());
  EXPECT_EQ("dedup_path = /old\n", ReadFile(ConfFile()));
}

TEST_F(NvServerConfigKeysTest, SaveFailureIsReportedAndKeepsMemory) {
  NvServerConfig config(kController, Path("no/such/dir/cd_server.conf"), DefaultsDir());
  config.SetDedupPath("/d");
  EXPECT_FALSE(config.SaveConfig());
  EXPECT_EQ("/d", config.GetDedupPath());
}

TEST_F(NvServerConfigKeysTest, SettersRefuseALineLongerThanTheFileKeeps) {
  WriteConf("dedup_path = /old\n");
  // "dedup_path=" and 500 characters: 511, the longest line there is; with
  // "log_path = " they make 511 too.
  const std::string longest = "/" + std::string(499, 'd');
  const std::string too_long = "/" + std::string(600, 'x');
  {
    std::unique_ptr<NvServerConfig> config = Open();
    ::testing::internal::CaptureStderr();
    config->SetDedupPath(too_long);
    config->SetStoragePath("/" + std::string(498, 's'));  // one too many
    config->SetLogPath(longest);
    std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, logged.find("dedup_path")) << logged;
    EXPECT_NE(std::string::npos, logged.find("storage_path")) << logged;
    EXPECT_EQ(std::string::npos, logged.find("xxxx")) << logged;
    EXPECT_EQ("/old", config->GetDedupPath());  // the old value stays
    ASSERT_TRUE(config->SaveConfig());
  }
  std::unique_ptr<NvServerConfig> again = Open();
  EXPECT_EQ("/old", again->GetDedupPath());
  {
    std::unique_ptr<NvServerConfig> config = Open();
    config->SetDedupPath(longest);
    ASSERT_TRUE(config->SaveConfig());
  }
  EXPECT_EQ(longest, Open()->GetDedupPath());
  EXPECT_EQ("dedup_path=" + longest + "\nlog_path = " + longest + "\n",
            ReadFile(ConfFile()));
}

TEST_F(NvServerConfigKeysTest, SaveKeepsALongestLineWrittenByHand) {
  // 511 characters as written by hand; with " = " it would be 513.
  const std::string by_hand = "dedup_path=/" + std::string(498, 'd') + "\n";
  WriteConf(by_hand);
  std::unique_ptr<NvServerConfig> config = Open();
  ASSERT_EQ("/" + std::string(498, 'd'), config->GetDedupPath());
  config->SetLogPath("/log");
  EXPECT_TRUE(config->SaveConfig());
  EXPECT_EQ(by_hand + "log_path = /log\n", ReadFile(ConfFile()));
  EXPECT_EQ("/" + std::string(498, 'd'), Open()->GetDedupPath());
  // A shorter value gets its blanks back.
  config->SetDedupPath("/short");
  ASSERT_TRUE(config->SaveConfig());
  EXPECT_EQ("/short", Open()->GetDedupPath());
  EXPECT_EQ("dedup_path = /short\nlog_path = /log\n", ReadFile(ConfFile()));
}

class NvCredentialTest : public NvServerConfigKeysTest {
 protected:
  // The stored line of a key, read from the file as text.
  std::string StoredValue(const std::string& key) {
    for (const auto& kv : ParseLines(ReadFile(ConfFile()))) {
      if (kv.first == key) return kv.second;
    }
    return "<missing>";
  }

  // The openssl command's decryption of a one-line envelope under the
  // passphrase in force.
  std::string OpensslDecrypt(const std::string& envelope) {
    bl::secure_string pass = bl::GetPassphrase();
    EXPECT_TRUE(WriteFile(Path("pw"), std::string(pass.data(), pass.size()) + "\n"));
    EXPECT_TRUE(WriteFile(Path("env"), envelope + "\n"));
    std::string cmd = "openssl enc -d -aes-256-cbc -md md5 -a -A -pass file:" +
                      Quote(Path("pw")) + " -in " + Quote(Path("env")) + " -out " +
                      Quote(Path("plain")) + " 2>/dev/null";
    if (!RunOk(cmd)) return "openssl failed";
    return ReadFile(Path("plain"));
  }
};

TEST_F(NvCredentialTest, LongPasswordSurvivesSaveOnOneLine) {
  // 40 bytes: an envelope of 64 bytes, two base64 lines in its usual form.
  const std::string password = "0123456789abcdefghij0123456789ABCDEFGHIJ";
  ASSERT_EQ(40u, password.size());
  std::string stored[2];
  for (std::string& s : stored) {
    {
      std::unique_ptr<NvServerConfig> config = Open();
      ASSERT_TRUE(config->SetDbPassword(bl::secure_string(password.c_str())));
      ASSERT_TRUE(config->SetDbUserName(bl::secure_string(password.c_str(), 32)));
      ASSERT_TRUE(config->SaveConfig());
    }
    s = StoredValue("db_password");
    EXPECT_EQ(88u, s.size()) << s;
    EXPECT_EQ(std::string::npos, s.find(password));
    std::unique_ptr<NvServerConfig> fresh = Open();
    EXPECT_EQ(bl::secure_string(password.c_str()), fresh->GetDbPassword());
    EXPECT_EQ(bl::secure_string(password.c_str(), 32), fresh->GetDbUserName());
    // Nothing of the envelope spilled into further lines.
    EXPECT_EQ(2u, ParseLines(ReadFile(ConfFile())).size());
    EXPECT_EQ(password, OpensslDecrypt(s));
  }
  EXPECT_NE(stored[0], stored[1]);  // a new salt on every save
}

TEST_F(NvCredentialTest, CredentialsLongerThanALineAreRefused) {
  // 351 bytes: an envelope of 368 bytes, 492 base64 characters, a line of
  // 506 with "db_password = ". 352 bytes: 384 bytes, 512 characters, 526.
  auto text = [](size_t n, char c) {
    return std::string("Pw") + std::string(n - 2, c);
  };
  const std::string longest = text(351, 'a');
  {
    std::unique_ptr<NvServerConfig> config = Open();
    ASSERT_TRUE(config->SetDbPassword(bl::secure_string(longest.c_str())));
    ASSERT_TRUE(config->SetDbUserName(bl::secure_string(longest.c_str())));
    ASSERT_TRUE(config->SaveConfig());
  }
  EXPECT_EQ(492u, StoredValue("db_password").size());
  EXPECT_EQ(492u, StoredValue("db_username").size());
  {
    std::unique_ptr<NvServerConfig> fresh = Open();
    EXPECT_EQ(bl::secure_string(longest.c_str()), fresh->GetDbPassword());
    EXPECT_EQ(bl::secure_string(longest.c_str()), fresh->GetDbUserName());
  }
  EXPECT_EQ(longest, OpensslDecrypt(StoredValue("db_password")));

  const size_t refused_sizes[] = {352, 360, 600};
  for (size_t n : refused_sizes) {
    SCOPED_TRACE(n);
    const std::string refused = text(n, 'Z');
    std::string before = ReadFile(ConfFile());
    {
      std::unique_ptr<NvServerConfig> config = Open();
      ::testing::internal::CaptureStderr();
      EXPECT_FALSE(config->SetDbPassword(bl::secure_string(refused.c_str())));
      EXPECT_FALSE(config->SetDbUserName(bl::secure_string(refused.c_str())));
      std::string logged = ::testing::internal::GetCapturedStderr();
      // Only the key is named (a line naming db_password is filtered).
      EXPECT_NE(std::string::npos, logged.find("db_username")) << logged;
      EXPECT_EQ(std::string::npos, logged.find("ZZZZ")) << logged;
      // The old values stay, in memory and on saving.
      EXPECT_EQ(bl::secure_string(longest.c_str()), config->GetDbPassword());
      EXPECT_EQ(bl::secure_string(longest.c_str()), config->GetDbUserName());
      ASSERT_TRUE(config->SaveConfig());
    }
    EXPECT_EQ(before, ReadFile(ConfFile()));
    std::unique_ptr<NvServerConfig> fresh = Open();
    EXPECT_EQ(bl::secure_string(longest.c_str()), fresh->GetDbPassword());
    EXPECT_EQ(bl::secure_string(longest.c_str()), fresh->GetDbUserName());
  }
  // No line of the file is longer than a line may be.
  std::istringstream in(ReadFile(ConfFile()));
  std::string line;
  while (std::getline(in, line)) EXPECT_GE(bl::kBlConfigMaxLine, line.size());
}

TEST_F(NvCredentialTest, ReadsTheSixtyFourColumnFormAndTheOpensslOutput) {
  bl::secure_string pass = bl::GetPassphrase();
  ASSERT_TRUE(WriteFile(Path("pw"), std::string(pass.data(), pass.size()) + "\n"));
  const std::string password = "a password long enough for three base64 lines..";
  ASSERT_TRUE(WriteFile(Path("plain"), password));
  // Without -A the tool writes 64-column lines.
  ASSERT_TRUE(RunOk("openssl enc -aes-256-cbc -md md5 -salt -a -pass file:" +
                    Quote(Path("pw")) + " -in " + Quote(Path("plain")) + " -out " +
                    Quote(Path("env")) + " 2>/dev/null"));
  std::string envelope = ReadFile(Path("env"));
  while (!envelope.empty() && envelope.back() == '\n') envelope.pop_back();
  ASSERT_NE(std::string::npos, envelope.find('\n'));

  std::unique_ptr<NvServerConfig> config = Open();
  config->SetKeyValue("db_password", envelope);
  EXPECT_EQ(bl::secure_string(password.c_str()), config->GetDbPassword());

  std::string one_line;
  for (char c : envelope) {
    if (c != '\n') one_line.push_back(c);
  }
  WriteConf("db_password = " + one_line + "\n");
  EXPECT_EQ(bl::secure_string(password.c_str()), Open()->GetDbPassword());
}

// "secret" saved under the default passphrase, known to fail CBC's padding
// check under "another passphrase". A fresh envelope, its salt new at each
// save, would pass that check about once in 256 and read as noise: a test
// of a wrong key must not rest on that chance.
const char kSecretUnderDefault[] = "U2FsdGVkX1/68uowXQz/FSnTEkU89fyJgmwuZFsvUZs=";

TEST_F(NvCredentialTest, OtherPassphraseOrDamageReadsEmpty) {
  {
    std::unique_ptr<NvServerConfig> config = Open();
    ASSERT_TRUE(config->SetDbPassword("secret"));
    ASSERT_TRUE(config->SaveConfig());
  }
  EXPECT_EQ(bl::secure_string("secret"), Open()->GetDbPassword());
  WriteConf(std::string("db_password = ") + kSecretUnderDefault + "\n");
  EXPECT_EQ(bl::secure_string("secret"), Open()->GetDbPassword());
  ASSERT_TRUE(bl::SetPassphrase("another passphrase"));
  EXPECT_EQ(bl::secure_string(), Open()->GetDbPassword());
  bl::ResetPassphrase();
  EXPECT_EQ(bl::secure_string("secret"), Open()->GetDbPassword());

  WriteConf("db_password = not an envelope\ndb_username =\n");
  std::unique_ptr<NvServerConfig> damaged = Open();
  EXPECT_EQ(bl::secure_string(), damaged->GetDbPassword());
  EXPECT_EQ(bl::secure_string(), damaged->GetDbUserName());
}

TEST_F(NvServerConfigKeysTest, VmSockets) {
  const std::string dir = "/var/lib/norvane_vmserver/";
  // Defaults of sub-types 1 to 28; "" for 23.
  const char* const names[] = {
      "vmware",       "xen",         "kvm",        "hyperv",        "citrix",
      "fusionsphere", "h3c",         "openstack",  "cnware",        "fusioncloud",
      "rhev",         "tstack",      "openstack",  "openstack",     "zstack",
      "incloudsphere", "rhev",       "openstack",  "smartx",        "zstack",
      "zstack",       "zstack",      "",           "yunion",        "cnware_kvm",
      "bingocloud",   "openstack",   "sangfor_scp"};
  {
    std::unique_ptr<NvServerConfig> config = Open();
    for (int t = 1; t <= 28; ++t) {
      std::string name = names[t - 1];
      EXPECT_EQ(name.empty() ? "" : dir + name + "_serverd.sock", config->GetVmSockPath(t)) << t;
      EXPECT_EQ(name.empty() ? "" : name + "_serverd", config->GetVmServiceName(t)) << t;
    }
  }

  WriteConf(
      "vm_openstack_sock_path = /run/os.v1.sock\n"
      "sanfor_scp_sock_path = /run/scp\n"
      "sangfor_scp_sock_path = /run/wrong.sock\n"
      "vm_vmware_sock_path =\n"
      "zstack_sock_path = /run/zs.sock\n");
  struct Row {
    int sub_type;
    const char* path;
    const char* service;
  } rows[] = {
      {1, "/var/lib/norvane_vmserver/vmware_serverd.sock", "vmware_serverd"},  // empty key
      {8, "/run/os.v1.sock", "os"},
      {13, "/run/os.v1.sock", "os"},
      {23, "", ""},
      {28, "/run/scp", "scp"},
      {0, "", ""},
      {29, "", ""},
      {-1, "", ""},
      {20, "/run/zs.sock", "zs"},
  };
  std::unique_ptr<NvServerConfig> config = Open();
  for (const Row& row : rows) {
    EXPECT_EQ(row.path, config->GetVmSockPath(row.sub_type)) << row.sub_type;
    EXPECT_EQ(row.service, config->GetVmServiceName(row.sub_type)) << row.sub_type;
  }
}

TEST_F(NvServerConfigKeysTest, BackupdAddressFromTheStorageDaemonDefaults) {
  struct Row {
    const char* name;
    const char* exe_dir;
    const char* file;  // null: no defaults file
    const char* text;
    const char* expected;
  } rows[] = {
      {"install without _", "/opt/tremlow", "norvane3-storaged", "BACKUPD_HOST=10.0.0.5\n",
       "0.0.0.0"},
      {"no defaults file", kController, nullptr, "", "0.0.0.0"},
      {"no key", kController, "norvane3-storaged", "OTHER=1\n", "0.0.0.0"},
      {"empty value", kController, "norvane3-storaged", "BACKUPD_HOST=\n", "0.0.0.0"},
      {"plain", kController, "norvane3-storaged", "# host\nBACKUPD_HOST=10.0.0.5\n",
       "10.0.0.5"},
      {"blanks", kController, "norvane3-storaged", "BACKUPD_HOST = 10.0.0.6 \n", "10.0.0.6"},
      {"double quotes", kController, "norvane3-storaged", "BACKUPD_HOST=\"10.0.0.5\"\n",
       "10.0.0.5"},
      {"single quotes", kController, "norvane3-storaged", "BACKUPD_HOST='10.0.0.5'\n",
       "10.0.0.5"},
      {"quotes only", kController, "norvane3-storaged", "BACKUPD_HOST=\"\"\n", "0.0.0.0"},
      {"unmatched quote", kController, "norvane3-storaged", "BACKUPD_HOST=\"10.0.0.5'\n",
       "\"10.0.0.5'"},
      {"norvane only becomes norvane3", kController, "norvane-storaged",
       "BACKUPD_HOST=10.0.0.7\n", "0.0.0.0"},
      {"another product", "/opt/acme/keel_controlserver", "keel-storaged",
       "BACKUPD_HOST=10.0.0.8\n", "10.0.0.8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestTempDir defaults("nv_defaults_");
    if (row.file != nullptr) {
      ASSERT_TRUE(WriteFile(defaults.path() + "/" + row.file, row.text));
    }
    NvServerConfig config(row.exe_dir, ConfFile(), defaults.path());
    EXPECT_EQ(row.expected, config.GetBackupdIP());
    EXPECT_EQ(row.expected, config.GetServerIP());  // no server_ip configured
  }

  ASSERT_TRUE(WriteFile(DefaultsDir() + "/norvane3-storaged", "BACKUPD_HOST=10.0.0.5\n"));
  WriteConf("server_ip = 10.2.2.2\n");
  EXPECT_EQ("10.2.2.2", Open()->GetServerIP());
  EXPECT_EQ("10.0.0.5", Open()->GetBackupdIP());
}

// The fixed "/etc/default" under a tmpfs of a private mount namespace.
TEST_F(NvServerConfigKeysTest, BackupdAddressAtTheFixedPath) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/etc/default", "tmpfs", 0, "size=64k") != 0) {
      _exit(77);
    }
    NvServerConfig none(kController, ConfFile());
    if (none.GetBackupdIP() != "0.0.0.0") _exit(1);
    if (!WriteFile("/etc/default/norvane3-storaged", "BACKUPD_HOST='10.0.0.9'\n")) _exit(2);
    NvServerConfig config(kController, ConfFile());
    _exit(config.GetBackupdIP() == "10.0.0.9" ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace or tmpfs here";
  EXPECT_EQ(0, WEXITSTATUS(status)) << "step that failed";
}

}  // namespace
