// Start-up of the real tremlow binary: configuration keys and defaults, TLS
// or plaintext, the start-up failures and their exit status, and the log
// files it writes.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/create_channel_posix.h>
#include <gtest/gtest.h>

#include "dataservice/data.grpc.pb.h"
#include "dataservice/private_net.h"
#include "dataservice/tremlow_process.h"
#include "dataservice/wire_messages.h"
#include "support/test_bounded.h"
#include "support/test_tls.h"

namespace {

using fs_test::PrivateNet;
using fs_test::QuerySize;
using fs_test::TremlowOptions;
using fs_test::TremlowProcess;

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Polls the day's system log for a line; bounded.
bool WaitForLog(const TremlowProcess& process, const std::string& what) {
  return PollUntil([&] { return process.Log("system").find(what) != std::string::npos; }, std::chrono::seconds(6));
}

// Exit status after a start-up failure; -1 if it did not end in time.
int ExitStatusOf(TremlowProcess& process) {
  int status = 0;
  if (!process.WaitExit(15000, &status)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for private mount namespaces";
  }
};

TEST_F(StartupTest, NoConfigurationFileServesDefaultsInPlaintext) {
  TremlowProcess process;
  TremlowOptions options;
  options.write_conf = false;
  options.private_net = true;  // 0.0.0.0:9015 only inside the namespace
  std::string error;
  ASSERT_TRUE(process.Start(options, &error)) << error;
  ASSERT_TRUE(WaitForLog(process, "Server listening on")) << process.Log("system");
  EXPECT_TRUE(process.Running());
  EXPECT_NE(std::string::npos, process.Stdout().find("address is 0.0.0.0:9015\n"))
      << process.Stdout();

  std::string log = process.Log("system");
  EXPECT_EQ(1, Count(log, "Warnning: parase file(/etc/tremlow/tremlow.conf) failed"));
  EXPECT_EQ(0, Count(log, "Using default ip"));
  EXPECT_EQ(1, Count(log, "Info: can not get ServerIP, use default(0.0.0.0)"));
  EXPECT_EQ(1, Count(log, "Info: can not get ServerPort, use default(9015)"));
  EXPECT_EQ(1, Count(log, "Info: can not get process limit, use default(0)."));
  EXPECT_EQ(1, Count(log, "Info: can not get SslCertPath, use default(/opt/tremlow/server.crt)"));
  EXPECT_EQ(1, Count(log, "Info: can not get log_reserve_days, use default(30)"));
  // The SslKeyPath line holds a filter word and never reaches the file.
  EXPECT_EQ(5, Count(log, "can not get "));
  EXPECT_EQ(1, Count(log, "host(0.0.0.0) port(9015)"));
  EXPECT_EQ(1, Count(log, "log_reserve_days: 30"));
  EXPECT_EQ(1, Count(log, "log reserve path: /var/log/tremlow/"));
  EXPECT_EQ(1, Count(log, "info: tremlow will insecure."));
}

TEST_F(StartupTest, EveryKeyIsReadFromTheFile) {
  TremlowProcess process;
  TremlowOptions options;
  options.conf =
      "ServerIP = 127.0.0.1\nServerPort = {PORT}\nprocess_limit = 10\n"
      "SslCertPath = /opt/tremlow/none.crt\nSslKeyPath = /opt/tremlow/none.pem\n"
      "log_reserve_days = 7\n";
  std::string error;
  ASSERT_TRUE(process.Start(options, &error)) << error;
  ASSERT_TRUE(process.WaitServing(15000)) << process.Log("system");
  std::string log = process.Log("system");
  EXPECT_EQ(1, Count(log, "Info: Using default ip(0.0.0.0) port(9015)"));
  EXPECT_EQ(0, Count(log, "can not get"));
  EXPECT_EQ(0, Count(log, "parase file"));
  EXPECT_EQ(1, Count(log, "Info: get speed limit(10MB)"));
  EXPECT_EQ(1, Count(log, "Info: use SslCertPath(/opt/tremlow/none.crt)"));
  EXPECT_EQ(1, Count(log, "host(127.0.0.1) port(" + std::to_string(process.port()) + ")"));
  EXPECT_EQ(1, Count(log, "log_reserve_days: 7"));
  EXPECT_EQ(1, Count(log, "info: tremlow will insecure."));
  EXPECT_NE(std::string::npos, process.Stdout().find("address is " + process.address() + "\n"));
}

TEST_F(StartupTest, BothTlsFilesServeTls) {
  std::string dir = fs_test::MakeTempDir("tls");
  std::string cert, key;
  if (!MakeTlsPair(dir, &cert, &key)) {
    fs_test::RemoveTree(dir);
    GTEST_SKIP() << "openssl is not available";
  }
  fs_test::RemoveTree(dir);
  TremlowProcess process;
  TremlowOptions options;
  options.opt_files = {{"server.crt", cert}, {"server.key", key}};
  std::string error;
  ASSERT_TRUE(process.Start(options, &error)) << error;
  ASSERT_TRUE(WaitForLog(process, "Server listening on")) << process.Log("system");
  EXPECT_EQ(1, Count(process.Log("system"), "info: tremlow will use tls."));

  int64_t size = 0;
  grpc::Status status = QuerySize(process.TlsChannel(cert), "/opt/tremlow/server.crt", 10, &size);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(static_cast<int64_t>(cert.size()), size);
  // No plaintext beside it.
  EXPECT_FALSE(QuerySize(process.Channel(), "/opt/tremlow/server.crt", 10, &size).ok());

  // The private key shows up nowhere the server writes.
  std::string body_line = key.substr(key.find('\n') + 1, 40);
  ASSERT_EQ(40u, body_line.size());
  for (const std::string& out : {process.Stdout(), process.Stderr(), process.Log("system"),
                                 process.Log("System")}) {
    EXPECT_EQ(std::string::npos, out.find(body_line));
  }
}

struct HalfTlsCase {
  const char* name;
  bool cert_file;
  bool cert_empty;
  bool key_file;
  bool key_empty;
};

TEST_F(StartupTest, IncompleteTlsFilesServePlaintext) {
  const HalfTlsCase cases[] = {
      {"key missing", true, false, false, false},
      {"certificate missing", false, false, true, false},
      {"certificate empty", true, true, true, false},
      {"key empty", true, false, true, true},
  };
  for (const HalfTlsCase& c : cases) {
    SCOPED_TRACE(c.name);
    TremlowProcess process;
    TremlowOptions options;
    if (c.cert_file) options.opt_files["server.crt"] = c.cert_empty ? "" : "-----BEGIN CERTIFICATE-----\n";
    if (c.key_file) options.opt_files["server.key"] = c.key_empty ? "" : "-----BEGIN PRIVATE KEY-----\n";
    std::string error;
    ASSERT_TRUE(process.Start(options, &error)) << error;
    ASSERT_TRUE(process.WaitServing(15000)) << process.Log("system");
    int64_t size = 0;
    grpc::Status status = QuerySize(process.Channel(), "/etc/tremlow/tremlow.conf", 10, &size);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_GT(size, 0);
    EXPECT_EQ(1, Count(process.Log("system"), "info: tremlow will insecure."));
  }
}

TEST_F(StartupTest, UnreadableTlsFileEndsStartup) {
  TremlowProcess process;
  TremlowOptions options;
  // A directory exists but cannot be read whole.
  options.conf = "ServerIP = 127.0.0.1\nServerPort = {PORT}\nSslCertPath = /opt/tremlow\n";
  options.opt_files["server.key"] = "-----BEGIN PRIVATE KEY-----\n";
  std::string error;
  ASSERT_TRUE(process.Start(options, &error)) << error;
  EXPECT_EQ(255, ExitStatusOf(process));
  EXPECT_EQ(1, Count(process.Log("system"), "ERROR: file(/opt/tremlow) read failed"));
}

TEST_F(StartupTest, UnusableAddressesEndStartupWith255) {
  struct Case {
    const char* conf;
    const char* log_line;
  };
  const Case cases[] = {
      {"ServerIP = 127.0.0.1\nServerPort = 0\n", "ERROR: ServerPort(0) is not a port"},
      {"ServerIP = 127.0.0.1\nServerPort = 65536\n", "ERROR: ServerPort(65536) is not a port"},
      {"ServerIP = 127.0.0.1\nServerPort = -5\n", "ERROR: ServerPort(-5) is not a port"},
      {"ServerIP = 127.0.0.1\nServerPort = nine\n", "ERROR: ServerPort(0) is not a port"},
      // Not an address of this host.
      {"ServerIP = 192.0.2.1\nServerPort = {PORT}\n", "ERROR: can not listen on 192.0.2.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    TremlowProcess process;
    TremlowOptions options;
    options.conf = c.conf;
    std::string error;
    ASSERT_TRUE(process.Start(options, &error)) << error;
    EXPECT_EQ(255, ExitStatusOf(process));
    EXPECT_EQ(1, Count(process.Log("system"), c.log_line)) << process.Log("system");
    EXPECT_EQ(0, Count(process.Log("system"), "Server listening on"));
  }
}

TEST_F(StartupTest, PortAlreadyTakenEndsStartupAtOnce) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  ASSERT_EQ(0, listen(fd, 1));
  ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len));
  int taken = ntohs(addr.sin_port);

  TremlowProcess process;
  TremlowOptions options;
  options.conf = "ServerIP = 127.0.0.1\nServerPort = " + std::to_string(taken) + "\n";
  std::string error;
  ASSERT_TRUE(process.Start(options, &error)) << error;
  // The retention thread is asleep by now; the exit must not wait for it.
  EXPECT_EQ(255, ExitStatusOf(process));
  close(fd);
  std::string log = process.Log("system");
  EXPECT_EQ(1, Count(log, "log reserve path: /var/log/tremlow/"));
  EXPECT_EQ(1, Count(log, "ERROR: can not listen on 127.0.0.1:" + std::to_string(taken)));
  EXPECT_NE(std::string::npos,
            process.Stdout().find("address is 127.0.0.1:" + std::to_string(taken) + "\n"));
}

// A second tremlow on the address and port one already serves must not
// share its connections: it ends start-up, and the first serves on.
TEST_F(StartupTest, SecondServerOnTheSamePortEndsStartup) {
  PrivateNet net;
  if (!net.ok()) GTEST_SKIP() << "no private network namespace";
  TremlowProcess first, second;
  std::string error;
  net.Run([&] { first.Start(TremlowOptions(), &error); });
  ASSERT_EQ("", error);
  ASSERT_TRUE(WaitForLog(first, "Server listening on")) << first.Describe();
  const std::string address = "127.0.0.1:" + std::to_string(first.port());

  TremlowOptions options;
  options.conf = "ServerIP = 127.0.0.1\nServerPort = " + std::to_string(first.port()) + "\n";
  net.Run([&] { second.Start(options, &error); });
  ASSERT_EQ("", error);
  EXPECT_EQ(255, ExitStatusOf(second)) << second.Describe();
  EXPECT_EQ(1, Count(second.Log("system"), "ERROR: can not listen on " + address));
  EXPECT_EQ(0, Count(second.Log("system"), "Server listening on"));
  EXPECT_NE(std::string::npos, second.Stdout().find("address is " + address + "\n"));

  EXPECT_TRUE(first.Running());
  for (int i = 0; i < 4; ++i) {
    std::shared_ptr<grpc::Channel> channel = net.Channel(first.port());
    ASSERT_NE(nullptr, channel);
    int64_t size = 0;
    grpc::Status status = QuerySize(channel, "/etc/tremlow/tremlow.conf", 10, &size);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_GT(size, 0);
  }
}

TEST_F(StartupTest, LogFilesAreNamedByModuleAndDay) {
  TremlowProcess process;
  TremlowOptions options;
  std::string error;
  ASSERT_TRUE(process.Start(options, &error)) << error;
  ASSERT_TRUE(process.WaitServing(15000));
  int64_t size = 0;
  ASSERT_TRUE(QuerySize(process.Channel(), "/nonexistent", 10, &size).ok());

  std::vector<std::string> names;
  DIR* dir = opendir(process.log_dir().c_str());
  ASSERT_NE(nullptr, dir);
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  const std::regex day_file("(access|system|debug|System)_" + fs_test::TodayText() + "\\.log");
  bool has_system = false;
  for (const std::string& name : names) {
    EXPECT_TRUE(std::regex_match(name, day_file)) << name;
    if (name == "system_" + fs_test::TodayText() + ".log") has_system = true;
  }
  EXPECT_TRUE(has_system);
}

TEST_F(StartupTest, AnArgumentDetaches) {
  TremlowProcess process;
  TremlowOptions options;
  options.args = {"--any", "text"};
  std::string error;
  ASSERT_TRUE(process.Start(options, &error)) << error;
  // The started process returns once the detached copy runs on its own.
  EXPECT_EQ(0, ExitStatusOf(process));
  ASSERT_TRUE(WaitForLog(process, "Server listening on"));
  auto channel = process.Channel();
  EXPECT_TRUE(channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(10)));
  // Its standard output is the null device now.
  EXPECT_EQ("", process.Stdout());
}

}  // namespace
