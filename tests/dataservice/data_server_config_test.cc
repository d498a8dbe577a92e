// Reading tremlow's own configuration file: each key's value, default and
// conversion, the file rules of the reader underneath, and the lines
// start-up logs about it.
#include "dataservice/data_server_config.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_files.h"
#include "support/test_temp_dir.h"

namespace {

using Lines = std::vector<std::string>;

const char kParsed[] = "Info: Using default ip(0.0.0.0) port(9015)\n";
const char kNoIp[] = "Info: can not get ServerIP, use default(0.0.0.0)\n";
const char kNoPort[] = "Info: can not get ServerPort, use default(9015)";
const char kNoLimit[] = "Info: can not get process limit, use default(0).";
const char kNoCert[] = "Info: can not get SslCertPath, use default(/opt/tremlow/server.crt)\n";
const char kNoKey[] = "Info: can not get SslKeyPath, use default(/opt/tremlow/server.key)\n";
const char kNoDays[] = "Info: can not get log_reserve_days, use default(30)";
const Lines kNoTlsPaths = {kNoCert, kNoKey};
const Lines kNoRetention = {kNoDays};

// tremlow's defaults, written out rather than taken from the code.
fs::DataServerConfig Defaults() {
  fs::DataServerConfig c;
  c.host = "0.0.0.0";
  c.port = 9015;
  c.process_limit_mib = 0;
  c.cert_path = "/opt/tremlow/server.crt";
  c.key_path = "/opt/tremlow/server.key";
  c.log_reserve_days = 30;
  c.transfer_memory_mib = 0;
  return c;
}

void ExpectConfig(const fs::DataServerConfig& want, const fs::DataServerConfig& got) {
  EXPECT_EQ(want.host, got.host);
  EXPECT_EQ(want.port, got.port);
  EXPECT_EQ(want.process_limit_mib, got.process_limit_mib);
  EXPECT_EQ(want.cert_path, got.cert_path);
  EXPECT_EQ(want.key_path, got.key_path);
  EXPECT_EQ(want.log_reserve_days, got.log_reserve_days);
  EXPECT_EQ(want.transfer_memory_mib, got.transfer_memory_mib);
}

struct Case {
  const char* name;
  const char* file;  // nullptr: there is no file
  std::function<void(fs::DataServerConfig*)> change;  // from the defaults
  Lines settings;
  Lines tls_paths;
  Lines retention;
};

void NoChange(fs::DataServerConfig*) {}

TEST(DataServerConfigTest, FilesReadAsTheirKeysSay) {
  const std::string long_line(600, 'x');
  const std::string over_long =
      "ServerIP = 10.0.0.2\n" + long_line + "\nServerPort = 9100\n";
  const Case cases[] = {
      {"no file", nullptr, NoChange,
       {"Warnning: parase file({PATH}) failed\n", kNoIp, kNoPort, kNoLimit},
       kNoTlsPaths, kNoRetention},
      {"empty file", "", NoChange, {kParsed, kNoIp, kNoPort, kNoLimit}, kNoTlsPaths,
       kNoRetention},
      {"every key",
       "ServerIP = 127.0.0.1\nServerPort = 9100\nprocess_limit = 10\n"
       "SslCertPath = /etc/c.crt\nSslKeyPath = /etc/k.pem\nlog_reserve_days = 7\n"
       "transfer_memory_mb = 256\n",
       [](fs::DataServerConfig* c) {
         c->host = "127.0.0.1";
         c->port = 9100;
         c->process_limit_mib = 10;
         c->cert_path = "/etc/c.crt";
         c->key_path = "/etc/k.pem";
         c->log_reserve_days = 7;
         c->transfer_memory_mib = 256;
       },
       {kParsed, "Info: get speed limit(10MB)"},
       {"Info: use SslCertPath(/etc/c.crt)\n", "Info: use SslKeyPath(/etc/k.pem)\n"},
       {}},
      {"host name", "ServerIP = backup.example\n",
       [](fs::DataServerConfig* c) { c->host = "backup.example"; },
       {kParsed, kNoPort, kNoLimit}, kNoTlsPaths, kNoRetention},
      {"empty address", "ServerIP =\n", [](fs::DataServerConfig* c) { c->host = ""; },
       {kParsed, kNoPort, kNoLimit}, kNoTlsPaths, kNoRetention},
      // Ports out of range are read as they are: Start refuses them.
      {"port 0", "ServerPort = 0\n", [](fs::DataServerConfig* c) { c->port = 0; },
       {kParsed, kNoIp, kNoLimit}, kNoTlsPaths, kNoRetention},
      {"port 65536", "ServerPort = 65536\n",
       [](fs::DataServerConfig* c) { c->port = 65536; }, {kParsed, kNoIp, kNoLimit},
       kNoTlsPaths, kNoRetention},
      {"negative port", "ServerPort = -5\n", [](fs::DataServerConfig* c) { c->port = -5; },
       {kParsed, kNoIp, kNoLimit}, kNoTlsPaths, kNoRetention},
      {"port of letters", "ServerPort = nine\n",
       [](fs::DataServerConfig* c) { c->port = 0; }, {kParsed, kNoIp, kNoLimit},
       kNoTlsPaths, kNoRetention},
      {"port without a value", "ServerPort =\n",
       [](fs::DataServerConfig* c) { c->port = 0; }, {kParsed, kNoIp, kNoLimit},
       kNoTlsPaths, kNoRetention},
      {"port before letters", "ServerPort = 9100abc\n",
       [](fs::DataServerConfig* c) { c->port = 9100; }, {kParsed, kNoIp, kNoLimit},
       kNoTlsPaths, kNoRetention},
      {"speed limit 0 is off", "process_limit = 0\n", NoChange,
       {kParsed, kNoIp, kNoPort, "Info: get speed limit(0MB)"}, kNoTlsPaths,
       kNoRetention},
      {"speed limit of letters", "process_limit = fast\n", NoChange,
       {kParsed, kNoIp, kNoPort, "Info: get speed limit(0MB)"}, kNoTlsPaths,
       kNoRetention},
      {"negative speed limit wraps", "process_limit = -1\n",
       [](fs::DataServerConfig* c) { c->process_limit_mib = 4294967295u; },
       {kParsed, kNoIp, kNoPort, "Info: get speed limit(4294967295MB)"}, kNoTlsPaths,
       kNoRetention},
      {"transfer memory", "transfer_memory_mb = 64\n",
       [](fs::DataServerConfig* c) { c->transfer_memory_mib = 64; },
       {kParsed, kNoIp, kNoPort, kNoLimit}, kNoTlsPaths, kNoRetention},
      {"transfer memory 0 keeps the pool's", "transfer_memory_mb = 0\n", NoChange,
       {kParsed, kNoIp, kNoPort, kNoLimit}, kNoTlsPaths, kNoRetention},
      {"transfer memory of letters", "transfer_memory_mb = lots\n", NoChange,
       {kParsed, kNoIp, kNoPort, kNoLimit}, kNoTlsPaths, kNoRetention},
      {"certificate path only", "SslCertPath = /etc/c.crt\n",
       [](fs::DataServerConfig* c) { c->cert_path = "/etc/c.crt"; },
       {kParsed, kNoIp, kNoPort, kNoLimit}, {"Info: use SslCertPath(/etc/c.crt)\n", kNoKey},
       kNoRetention},
      {"key path with an equals sign", "SslKeyPath = /etc/a=b.pem\n",
       [](fs::DataServerConfig* c) { c->key_path = "/etc/a=b.pem"; },
       {kParsed, kNoIp, kNoPort, kNoLimit}, {kNoCert, "Info: use SslKeyPath(/etc/a=b.pem)\n"},
       kNoRetention},
      {"retention of letters", "log_reserve_days = week\n",
       [](fs::DataServerConfig* c) { c->log_reserve_days = 0; },
       {kParsed, kNoIp, kNoPort, kNoLimit}, kNoTlsPaths, {}},
      {"negative retention", "log_reserve_days = -3\n",
       [](fs::DataServerConfig* c) { c->log_reserve_days = -3; },
       {kParsed, kNoIp, kNoPort, kNoLimit}, kNoTlsPaths, {}},
      // The reader's rules: blanks, tabs and carriage returns trimmed at
      // both ends, keys case-sensitive, no comments (a number sign starts a
      // key), lines without "=" and unknown keys ignored, the first of two
      // wins, a line too long is skipped.
      {"blanks and carriage returns", "  ServerIP\t=\t 10.0.0.1 \r\nServerPort=9100\r\n",
       [](fs::DataServerConfig* c) {
         c->host = "10.0.0.1";
         c->port = 9100;
       },
       {kParsed, kNoLimit}, kNoTlsPaths, kNoRetention},
      {"keys are case-sensitive", "serverip = 10.0.0.1\nSERVERPORT = 9100\n", NoChange,
       {kParsed, kNoIp, kNoPort, kNoLimit}, kNoTlsPaths, kNoRetention},
      {"a number sign starts a key", "#ServerPort = 9100\n# a note\n", NoChange,
       {kParsed, kNoIp, kNoPort, kNoLimit}, kNoTlsPaths, kNoRetention},
      {"unknown keys and plain lines", "[server]\nListen = 10.0.0.1\nfoo = bar\n", NoChange,
       {kParsed, kNoIp, kNoPort, kNoLimit}, kNoTlsPaths, kNoRetention},
      {"first of two wins", "ServerPort = 9100\nServerPort = 9200\n",
       [](fs::DataServerConfig* c) { c->port = 9100; }, {kParsed, kNoIp, kNoLimit},
       kNoTlsPaths, kNoRetention},
      {"an over-long line is skipped", over_long.c_str(),
       [](fs::DataServerConfig* c) {
         c->host = "10.0.0.2";
         c->port = 9100;
       },
       {kParsed, kNoLimit}, kNoTlsPaths, kNoRetention},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestTempDir dir("dsconfig");
    ASSERT_FALSE(dir.path().empty());
    const std::string path = dir.path() + "/tremlow.conf";
    if (c.file != nullptr) {
      ASSERT_TRUE(test_files::WriteFile(path, c.file));
    }

    fs::DataServerConfigReading reading = fs::ReadDataServerConfig(path);

    fs::DataServerConfig want = Defaults();
    c.change(&want);
    ExpectConfig(want, reading.config);
    Lines settings = c.settings;
    for (std::string& line : settings) {
      std::string::size_type at = line.find("{PATH}");
      if (at != std::string::npos) line.replace(at, 6, path);
    }
    EXPECT_EQ(settings, reading.lines.settings);
    EXPECT_EQ(c.tls_paths, reading.lines.tls_paths);
    EXPECT_EQ(c.retention, reading.lines.retention);
  }
}

// The defaults handed in are the values and the texts of absent keys.
TEST(DataServerConfigTest, GivenDefaultsStandForAbsentKeys) {
  fs::DataServerConfig defaults;
  defaults.host = "127.0.0.1";
  defaults.port = 9100;
  defaults.cert_path = "/srv/c.crt";
  defaults.key_path = "/srv/k.pem";
  defaults.log_reserve_days = 5;
  for (bool with_file : {false, true}) {
    SCOPED_TRACE(with_file ? "empty file" : "no file");
    TestTempDir dir("dsconfig");
    ASSERT_FALSE(dir.path().empty());
    const std::string path = dir.path() + "/tremlow.conf";
    if (with_file) {
      ASSERT_TRUE(test_files::WriteFile(path, ""));
    }

    fs::DataServerConfigReading reading = fs::ReadDataServerConfig(path, defaults);

    ExpectConfig(defaults, reading.config);
    const Lines settings = {
        with_file ? "Info: Using default ip(127.0.0.1) port(9100)\n"
                  : "Warnning: parase file(" + path + ") failed\n",
        "Info: can not get ServerIP, use default(127.0.0.1)\n",
        "Info: can not get ServerPort, use default(9100)", kNoLimit};
    EXPECT_EQ(settings, reading.lines.settings);
    const Lines tls_paths = {"Info: can not get SslCertPath, use default(/srv/c.crt)\n",
                             "Info: can not get SslKeyPath, use default(/srv/k.pem)\n"};
    EXPECT_EQ(tls_paths, reading.lines.tls_paths);
    EXPECT_EQ(Lines{"Info: can not get log_reserve_days, use default(5)"},
              reading.lines.retention);
  }
}

}  // namespace
