// Start-up of the real tremlow binary: configuration keys and defaults, TLS
// or plaintext, the start-up failures and their exit status, and the log
// files it writes.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/create_channel_posix.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "dataservice/data.grpc.pb.h"
#include "dataservice/private_net.h"
#include "dataservice/tls_client_relay.h"
#include "dataservice/tls_handles.h"
#include "dataservice/tremlow_process.h"
#include "dataservice/wire_messages.h"
#include "support/cpu_quota_group.h"
#include "support/test_bounded.h"
#include "support/test_tls.h"

namespace {

using fs_test::CountOf;
using fs_test::kHangSeconds;
using fs_test::PrivateNet;
using fs_test::QuerySize;
using fs_test::TremlowOptions;
using fs_test::TremlowProcess;


// Exit status after a start-up failure, which may first wait out the 10 s
// of a trial handshake that gets no answer; -1 if it did not end within
// the hang bound.
int ExitStatusOf(TremlowProcess& process) {
  int status = 0;
  if (!process.WaitExit(fs_test::kStartupMs, &status)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

// Sockets among a process's descriptors.
int SocketsOf(pid_t pid) {
  int sockets = 0;
  for (const std::string& target : DescriptorTargets("/proc/" + std::to_string(pid))) {
    if (target.compare(0, 7, "socket:") == 0) ++sockets;
  }
  return sockets;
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
  ASSERT_TRUE(process.WaitListening()) << process.Log("system");
  EXPECT_TRUE(process.Running());
  EXPECT_NE(std::string::npos, process.Stdout().find("address is 0.0.0.0:9015\n"))
      << process.Stdout();

  std::string log = process.Log("system");
  EXPECT_EQ(1, CountOf(log, "Warnning: parase file(/etc/tremlow/tremlow.conf) failed"));
  EXPECT_EQ(0, CountOf(log, "Using default ip"));
  EXPECT_EQ(1, CountOf(log, "Info: can not get ServerIP, use default(0.0.0.0)"));
  EXPECT_EQ(1, CountOf(log, "Info: can not get ServerPort, use default(9015)"));
  EXPECT_EQ(1, CountOf(log, "Info: can not get process limit, use default(0)."));
  EXPECT_EQ(1, CountOf(log, "Info: can not get SslCertPath, use default(/opt/tremlow/server.crt)"));
  EXPECT_EQ(1, CountOf(log, "Info: can not get log_reserve_days, use default(30)"));
  // The SslKeyPath line holds a filter word and never reaches the file.
  EXPECT_EQ(5, CountOf(log, "can not get "));
  EXPECT_EQ(1, CountOf(log, "host(0.0.0.0) port(9015)"));
  EXPECT_EQ(1, CountOf(log, "log_reserve_days: 30"));
  EXPECT_EQ(1, CountOf(log, "log reserve path: /var/log/tremlow/"));
  EXPECT_EQ(1, CountOf(log, "info: tremlow will insecure."));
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
  ASSERT_TRUE(process.WaitServing()) << process.Log("system");
  std::string log = process.Log("system");
  EXPECT_EQ(1, CountOf(log, "Info: Using default ip(0.0.0.0) port(9015)"));
  EXPECT_EQ(0, CountOf(log, "can not get"));
  EXPECT_EQ(0, CountOf(log, "parase file"));
  EXPECT_EQ(1, CountOf(log, "Info: get speed limit(10MB)"));
  EXPECT_EQ(1, CountOf(log, "Info: use SslCertPath(/opt/tremlow/none.crt)"));
  EXPECT_EQ(1, CountOf(log, "host(127.0.0.1) port(" + std::to_string(process.port()) + ")"));
  EXPECT_EQ(1, CountOf(log, "log_reserve_days: 7"));
  EXPECT_EQ(1, CountOf(log, "info: tremlow will insecure."));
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
  ASSERT_TRUE(process.WaitListening()) << process.Log("system");
  EXPECT_EQ(1, CountOf(process.Log("system"), "info: tremlow will use tls."));
  // The trial handshake's connection is given back: the listening socket
  // becomes its only one. gRPC closes its end on a thread of its own, which
  // may come after the log's line.
  EXPECT_TRUE(PollUntil([&] { return SocketsOf(process.pid()) == 1; })) << SocketsOf(process.pid()) << " sockets";

  int64_t size = 0;
  grpc::Status status = QuerySize(process.TlsChannel(cert), "/opt/tremlow/server.crt", kHangSeconds, &size);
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

std::string WithCrlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Every form of TLS files that can be served with starts and serves.
TEST_F(StartupTest, GoodTlsPairOfEveryFormServesTls) {
  using LayOut = std::function<void(const std::string& cert, const std::string& key, TremlowOptions*)>;
  struct Case {
    const char* name;
    const char* key_command;  // null: a certificate signed by a CA, with the CA after it
    LayOut lay_out;
  };
  const LayOut as_they_are = [](const std::string& cert, const std::string& key, TremlowOptions* options) {
    options->opt_files = {{"server.crt", cert}, {"server.key", key}};
  };
  const char* const rsa = "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out tls.key";
  const Case cases[] = {
      {"RSA, traditional", "openssl genrsa -traditional -out tls.key 2048", as_they_are},
      {"RSA, PKCS#8", rsa, as_they_are},
      {"EC with its parameters", "openssl ecparam -name prime256v1 -genkey -out tls.key", as_they_are},
      {"EC, PKCS#8", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out tls.key", as_they_are},
      {"Ed25519", "openssl genpkey -algorithm ED25519 -out tls.key", as_they_are},
      {"RSA-PSS", "openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048 -out tls.key", as_they_are},
      {"chain, certificate first", nullptr, as_they_are},
      {"text before the first block", rsa,
       [](const std::string& cert, const std::string& key, TremlowOptions* options) {
         options->opt_files = {{"server.crt", "Subject: CN=localhost\nmade for the tests\n" + cert},
                               {"server.key", "made for the tests\n" + key}};
       }},
      {"CRLF line ends", rsa,
       [](const std::string& cert, const std::string& key, TremlowOptions* options) {
         options->opt_files = {{"server.crt", WithCrlf(cert)}, {"server.key", WithCrlf(key)}};
       }},
      {"certificate inside the private file", rsa,
       [](const std::string& cert, const std::string& key, TremlowOptions* options) {
         options->conf += "SslCertPath = /opt/tremlow/server.pem\nSslKeyPath = /opt/tremlow/server.pem\n";
         options->opt_files = {{"server.pem", key + cert}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = fs_test::MakeTempDir("tls");
    std::string cert, key, root;
    const bool made = c.key_command != nullptr ? MakeTlsPairWithKey(dir, c.key_command, &cert, &key)
                                               : MakeTlsChain(dir, &cert, &key, &root);
    fs_test::RemoveTree(dir);
    if (!made) GTEST_SKIP() << "openssl is not available";
    if (root.empty()) root = cert;
    TremlowProcess process;
    TremlowOptions options;
    c.lay_out(cert, key, &options);
    std::string error;
    ASSERT_TRUE(process.Start(options, &error)) << error;
    ASSERT_TRUE(process.WaitListening()) << process.Describe();
    // Served by TLS 1.3 and verifying clients alike: nothing to warn of.
    EXPECT_EQ(0, CountOf(process.Log("system"), "WARNING")) << process.Log("system");
    int64_t size = 0;
    grpc::Status status = QuerySize(process.TlsChannel(root), "/etc/tremlow/tremlow.conf", kHangSeconds, &size);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_GT(size, 0);
  }
}

// A pair that cannot serve TLS must end start-up: a server that listens
// with it refuses every client while it looks alive. One that gRPC cannot
// take at all ends it before any trial, with OpenSSL's reason.
TEST_F(StartupTest, TlsPairThatCannotServeEndsStartup) {
  std::string dir = fs_test::MakeTempDir("tls");
  std::string cert, key, other_cert, other_key;
  std::string short_rsa_cert, short_rsa_key, dsa_cert, dsa_key;
  std::vector<std::string> sha1_chain, md5_chain, sha1_inter_chain, short_inter_chain, short_root_chain;
  std::string sha1_key, md5_key, sha1_inter_key, short_inter_key, short_root_key;
  TlsChainLayout sha1_layout, md5_layout, sha1_inter_layout, short_inter_layout, short_root_layout;
  sha1_layout.digest = "sha1";
  // There is no MD5 with ECDSA.
  md5_layout.digest = "md5";
  md5_layout.root_key = "-algorithm RSA -pkeyopt rsa_keygen_bits:2048";
  const char* const short_rsa = "-algorithm RSA -pkeyopt rsa_keygen_bits:1024";
  const TlsIntermediate inter = {"20000101000000Z", "20990101000000Z", "keyCertSign"};
  sha1_inter_layout.intermediates = {inter};
  sha1_inter_layout.intermediates[0].digest = "sha1";
  short_inter_layout.intermediates = {inter};
  short_inter_layout.intermediates[0].key = short_rsa;
  short_root_layout.root_key = short_rsa;
  // A certificate for an X25519 key, which signs nothing: a CA signs it for
  // the key given.
  const std::string x25519 =
      "cd '" + dir + "' && openssl genpkey -algorithm X25519 -out x25519.key && openssl pkey -in x25519.key -pubout"
      " -out x25519.pub && openssl req -new -key root.key -subj /CN=localhost -out x25519.csr && openssl x509 -req"
      " -in x25519.csr -force_pubkey x25519.pub -CA root.crt -CAkey root.key -CAcreateserial -days 2"
      " -out x25519.crt >/dev/null 2>&1";
  const bool made =
      MakeTlsChainOf(dir, sha1_layout, &sha1_chain, &sha1_key) && system(x25519.c_str()) == 0 &&
      MakeTlsChainOf(dir, md5_layout, &md5_chain, &md5_key) &&
      MakeTlsChainOf(dir, sha1_inter_layout, &sha1_inter_chain, &sha1_inter_key) &&
      MakeTlsChainOf(dir, short_inter_layout, &short_inter_chain, &short_inter_key) &&
      MakeTlsChainOf(dir, short_root_layout, &short_root_chain, &short_root_key) &&
      MakeTlsPair(dir, &other_cert, &other_key) &&
      MakeTlsPairWithKey(dir, "openssl genrsa -traditional -out tls.key 2048", &cert, &key) &&
      system(("cd '" + dir + "' && openssl rsa -in tls.key -traditional -aes128 -passout pass:Unlogged-pp"
              " -out trad.key && openssl pkey -in tls.key -aes-128-cbc -passout pass:Unlogged-pp"
              " -out pkcs8.key && openssl x509 -in tls.crt -trustout -out trusted.crt").c_str()) == 0 &&
      MakeTlsPairWithKey(dir, "openssl genrsa -out tls.key 1024", &short_rsa_cert, &short_rsa_key) &&
      MakeTlsPairWithKey(dir, "openssl dsaparam -genkey -out tls.key 2048", &dsa_cert, &dsa_key);
  const std::string traditional_locked = fs_test::ReadFile(dir + "/trad.key");
  const std::string pkcs8_locked = fs_test::ReadFile(dir + "/pkcs8.key");
  const std::string trusted_cert = fs_test::ReadFile(dir + "/trusted.crt");
  const std::string x25519_cert = fs_test::ReadFile(dir + "/x25519.crt");
  const std::string x25519_key = fs_test::ReadFile(dir + "/x25519.key");
  fs_test::RemoveTree(dir);
  if (!made) GTEST_SKIP() << "openssl is not available";
  ASSERT_NE(std::string::npos, traditional_locked.find("ENCRYPTED"));
  ASSERT_NE(std::string::npos, pkcs8_locked.find("ENCRYPTED"));
  ASSERT_NE(std::string::npos, trusted_cert.find("BEGIN TRUSTED CERTIFICATE"));

  struct Case {
    const char* name;
    std::string cert;
    std::string key;
    std::string reason;  // how the line goes on
    bool tried;          // whether a trial handshake came first
  };
  fs::SslCtxPtr defaults(SSL_CTX_new(TLS_method()));
  ASSERT_NE(nullptr, defaults);
  const std::string refused = "OpenSSL refuses it at its default security level (" +
                              std::to_string(SSL_CTX_get_security_level(defaults.get())) + "): ";
  const std::string garbage_key = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
  const Case cases[] = {
      {"key of another pair", cert, other_key, "the private file of its pair does not belong to it\n", false},
      {"traditional key behind a passphrase", cert, traditional_locked,
       "the private file of its pair is encrypted\n", false},
      {"PKCS#8 key behind a passphrase", cert, pkcs8_locked, "the private file of its pair is encrypted\n", false},
      {"certificate of garbage", "not a certificate\n", key, "it does not open with a certificate\n", false},
      {"key of garbage", cert, garbage_key, "the private file of its pair can not be read\n", false},
      {"certificate in the trusted form", trusted_cert, key,
       "gRPC reads no certificate of it outside the trusted form\n", false},
      // OpenSSL's texts name the key: reworded, the line still reaches the
      // log.
      {"RSA key of 1024 bits", short_rsa_cert, short_rsa_key, refused + "ee public part too small\n", false},
      {"signed with SHA-1 by its CA", sha1_chain[0] + sha1_chain[1], sha1_key, refused + "ca md too weak\n", false},
      {"signed with MD5 by its CA", md5_chain[0] + md5_chain[1], md5_key, refused + "ca md too weak\n", false},
      // gRPC adds the certificates after the first unchecked; OpenSSL
      // checks each before it sends it, and refuses every handshake.
      {"an intermediate signed with SHA-1", sha1_inter_chain[0] + sha1_inter_chain[1], sha1_inter_key,
       refused + "ca md too weak\n", false},
      {"an intermediate with an RSA key of 1024 bits", short_inter_chain[0] + short_inter_chain[1], short_inter_key,
       refused + "ca public part too small\n", false},
      {"a copy of its root with an RSA key of 1024 bits", short_root_chain[0] + short_root_chain[1], short_root_key,
       refused + "ca public part too small\n", false},
      // Refused at every level: the level is no reason.
      {"X25519 key", x25519_cert, x25519_key, "OpenSSL refuses it: unknown certificate type\n", false},
      // A pair that reads well and that OpenSSL still refuses to serve
      // with: only a client's handshake shows it.
      {"DSA pair", dsa_cert, dsa_key, "a client's TLS handshake with it ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TremlowProcess process;
    TremlowOptions options;
    options.opt_files = {{"server.crt", c.cert}, {"server.key", c.key}};
    std::string error;
    ASSERT_TRUE(process.Start(options, &error)) << error;
    EXPECT_EQ(255, ExitStatusOf(process)) << process.Describe();
    const std::string log = process.Log("system");
    EXPECT_EQ(1, CountOf(log, "ERROR: TLS file(/opt/tremlow/server.crt) can not be used: " + c.reason)) << log;
    EXPECT_EQ(0, CountOf(log, "Server listening on"));
    // The server, and with it the trial, comes after the pair is read.
    EXPECT_EQ(c.tried ? 1 : 0, CountOf(log, "info: tremlow will use tls.")) << log;
    // Neither the key nor its passphrase is written anywhere.
    const std::string body_line = c.key.substr(c.key.find('\n') + 1, 20);
    for (const std::string& out : {process.Stdout(), process.Stderr(), log}) {
      EXPECT_EQ(std::string::npos, out.find("Unlogged-pp"));
      if (body_line.size() == 20) {
        EXPECT_EQ(std::string::npos, out.find(body_line));
      }
    }
  }
}

// A handshake that fails for a reason no protocol version changes, here a
// signature that does not verify, is not tried again with TLS 1.2: start-up
// ends after one trial connection. strace counts the trial's connections,
// whatever the time each takes.
TEST_F(StartupTest, PairThatSignsWronglyEndsStartupAfterOneTrial) {
  if (system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not available";
  std::string dir = fs_test::MakeTempDir("tls");
  std::string cert, key;
  const bool made = MakeTlsPairSigningWrongly(dir, 2048, &cert, &key);
  fs_test::RemoveTree(dir);
  if (!made) GTEST_SKIP() << "openssl is not available";
  const std::string trace_dir = fs_test::MakeTempDir("strace");
  TremlowProcess process;
  TremlowOptions options;
  options.opt_files = {{"server.crt", cert}, {"server.key", key}};
  options.wrapper = {"strace", "-f", "-qq", "-e", "trace=socketpair", "-o", trace_dir + "/calls"};
  std::string error;
  ASSERT_TRUE(process.Start(options, &error)) << error;
  EXPECT_EQ(255, ExitStatusOf(process)) << process.Describe();
  const std::string log = process.Log("system");
  EXPECT_EQ(1, CountOf(log, "ERROR: TLS file(/opt/tremlow/server.crt) can not be used:"
                            " a client's TLS handshake with it fails\n"))
      << log;
  const std::string calls = fs_test::ReadFile(trace_dir + "/calls");
  fs_test::RemoveTree(trace_dir);
  EXPECT_EQ(1, CountOf(calls, "socketpair(AF_UNIX, SOCK_STREAM")) << calls;
}

// A grpcio client's one call to the server, with grpcio's default settings
// and root_pem its only root: "ok SIZE" when it was answered, "failed CODE"
// when not, or why it did not run.
std::string GrpcioCall(const TremlowProcess& process, const std::string& root_pem) {
  const std::string dir = fs_test::MakeTempDir("grpcio");
  fs_test::WriteFile(dir + "/root.pem", root_pem);
  const std::string cmd = "/usr/bin/python3 " TREMLOW_SOURCE_DIR "/tests/dataservice/grpcio_tls_call.py " +
                          process.address() + " " + dir + "/root.pem localhost /etc/tremlow/tremlow.conf 2>" +
                          dir + "/stderr";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof(buf), p) != nullptr) out += buf;
    pclose(p);
  }
  if (out.empty()) out = "did not run: " + fs_test::ReadFile(dir + "/stderr");
  fs_test::RemoveTree(dir);
  return out;
}

// Whether openssl s_client, offering only the TLS version given
// ("-tls1_3"), verifying the server's chain against root_pem and ending at
// the first error, completes its handshake with the server.
bool SClientVerifies(const TremlowProcess& process, const std::string& version, const std::string& root_pem,
                     std::string* said) {
  const std::string dir = fs_test::MakeTempDir("sclient");
  fs_test::WriteFile(dir + "/root.pem", root_pem);
  const std::string cmd = "openssl s_client -connect " + process.address() + " " + version +
                          " -alpn h2 -verify 5 -verify_return_error -CAfile " + dir + "/root.pem"
                          " </dev/null >" + dir + "/out 2>&1";
  const int status = system(cmd.c_str());
  *said = fs_test::ReadFile(dir + "/out");
  fs_test::RemoveTree(dir);
  return status == 0 && said->find("Verify return code: 0 (ok)") != std::string::npos;
}

// OpenSSL 3.0 signs with a key on some curves in TLS 1.2 only, and only for
// a client that offers the curve, which no client does by default. Such a
// pair serves those clients, as it did before start-up proved pairs; the
// log says which curve they must offer, and that the others fail.
TEST_F(StartupTest, PairThatSignsInTls12OnlyServesTls12Clients) {
  for (const std::string curve : {"brainpoolP256r1", "secp256k1", "secp224r1"}) {
    SCOPED_TRACE(curve);
    std::string dir = fs_test::MakeTempDir("tls");
    std::string cert, key;
    const bool made = MakeTlsPairWithKey(dir, "openssl ecparam -name " + curve + " -genkey -out tls.key", &cert, &key);
    fs_test::RemoveTree(dir);
    if (!made) GTEST_SKIP() << "openssl is not available";
    TremlowProcess process;
    TremlowOptions options;
    options.opt_files = {{"server.crt", cert}, {"server.key", key}};
    std::string error;
    ASSERT_TRUE(process.Start(options, &error)) << error;
    ASSERT_TRUE(process.WaitListening()) << process.Describe();
    const std::string log = process.Log("system");
    EXPECT_EQ(1, CountOf(log, "WARNING: TLS file(/opt/tremlow/server.crt) serves only clients limited to TLS 1.2"
                              " that add the curve " + curve + " to the groups they offer:"
                              " clients with default settings fail\n"))
        << log;
    EXPECT_EQ(1, CountOf(log, "WARNING"));
    // Both trial connections are given back.
    EXPECT_TRUE(PollUntil([&] { return SocketsOf(process.pid()) == 1; }));

    const std::string defaults = "X25519:P-256:X448:P-521:P-384";
    struct Case {
      const char* name;
      fs_test::TlsClientSettings client;
      bool served;
    };
    const Case cases[] = {
        {"default settings", {0, 0, ""}, false},
        {"TLS 1.2, default groups", {0, TLS1_2_VERSION, ""}, false},
        {"TLS 1.2, adding the curve to the default groups", {0, TLS1_2_VERSION, defaults + ":" + curve}, true},
        {"TLS 1.2, the curve beside P-256", {0, TLS1_2_VERSION, curve + ":P-256"}, true},
        {"TLS 1.2, offering other curves only", {0, TLS1_2_VERSION, "X25519:P-256"}, false},
        {"adding the curve, TLS 1.3 offered too", {0, 0, defaults + ":" + curve}, false},
        {"insisting on TLS 1.3", {TLS1_3_VERSION, 0, curve + ":X25519:P-256"}, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      fs_test::TlsClientRelay client;
      std::string why;
      ASSERT_EQ(c.served, client.Open(process.port(), c.client, &why)) << why;
      if (!c.served) continue;
      EXPECT_EQ("TLSv1.2", client.version());
      EXPECT_TRUE(client.h2());
      int64_t size = 0;
      grpc::Status status = QuerySize(client.Channel(), "/opt/tremlow/server.crt", kHangSeconds, &size);
      ASSERT_TRUE(status.ok()) << status.error_message();
      EXPECT_EQ(static_cast<int64_t>(cert.size()), size);
    }
    // Trusting the certificate, grpcio still has no handshake with it.
    EXPECT_EQ("failed UNAVAILABLE\n", GrpcioCall(process, cert));
  }
}

// A pair as a test lays it out: the certificate file, its private file,
// the root that verifying clients trust, and the roots of the trust store
// that the server's host holds, none unless given.
struct ServedPair {
  std::string cert;
  std::string key;
  std::string root;
  std::string store;
};
using MakePair = std::function<bool(const std::string& dir, ServedPair* pair)>;

// The certificate's WARNING is OpenSSL's own verification as a client on
// the server's host makes it, to a root of the host's store where the
// chain meets one, and otherwise below the root that the file's highest
// certificate names, which the line names, trust in that root and the host
// name left out: it comes exactly when clients that verify the chain
// against that root refuse it, s_client over TLS 1.3 and over TLS 1.2 and
// grpcio alike.
TEST_F(StartupTest, CertificateWarningComesWhenVerifyingClientsRefuse) {
  const char* const kLongAgo = "20000101000000Z";
  const char* const kFutureEnd = "20990201000000Z";
  const char* const kExpired = "20200101000000Z";
  // Self-signed, trusted as it is.
  const auto dated = [](const char* start, const char* end, const char* extensions) -> MakePair {
    return [=](const std::string& dir, ServedPair* p) {
      if (!MakeTlsPairDated(dir, start, end, extensions, &p->cert, &p->key)) return false;
      p->root = p->cert;
      return true;
    };
  };
  // Below one intermediate valid until end with the key usage given.
  const auto chained = [=](const char* end, const char* usage) -> MakePair {
    return [=](const std::string& dir, ServedPair* p) {
      return MakeTlsChainDated(dir, kLongAgo, end, usage, &p->cert, &p->key, &p->root);
    };
  };
  // The root signs the certificate; the file holds a copy of the root that
  // expired, which clients trust anew.
  const MakePair expired_root_copy = [=](const std::string& dir, ServedPair* p) {
    std::vector<std::string> certs;
    std::string copy;
    if (!MakeTlsChainOf(dir, TlsChainLayout(), &certs, &p->key) || !ReissueTlsRoot(dir, kLongAgo, kExpired, &copy)) {
      return false;
    }
    p->cert = certs[0] + copy;
    p->root = certs[1];
    return true;
  };
  // Two intermediates, the higher expired and the highest in the file.
  const MakePair expired_at_depth_2 = [=](const std::string& dir, ServedPair* p) {
    TlsChainLayout layout;
    layout.intermediates = {{kLongAgo, kExpired, "keyCertSign"}, {kLongAgo, kFutureEnd, "keyCertSign"}};
    std::vector<std::string> certs;
    if (!MakeTlsChainOf(dir, layout, &certs, &p->key)) return false;
    p->cert = certs[0] + certs[1] + certs[2];
    p->root = certs[3];
    return true;
  };
  // As CAs hand it out: the certificate, its intermediate and a copy of
  // the root cross-signed by an older root, the copy expired. Clients trust
  // the current root, which the host's store holds too with in_store, or
  // the old one alone.
  const auto cross_signed = [=](bool in_store) -> MakePair {
    return [=](const std::string& dir, ServedPair* p) {
      TlsChainLayout layout;
      layout.intermediates = {{kLongAgo, kFutureEnd, "keyCertSign"}};
      std::vector<std::string> certs;
      std::string cross, old_root;
      if (!MakeTlsChainOf(dir, layout, &certs, &p->key) || !CrossSignTlsRoot(dir, kLongAgo, kExpired, &cross, &old_root)) {
        return false;
      }
      p->cert = certs[0] + certs[1] + cross;
      p->root = in_store ? certs[2] : old_root;
      if (in_store) p->store = certs[2];
      return true;
    };
  };
  // The file's intermediate expired and was renewed; this host's store
  // holds the renewed one beside the root, clients elsewhere the root alone.
  const MakePair renewed_in_store = [=](const std::string& dir, ServedPair* p) {
    TlsChainLayout layout;
    layout.intermediates = {{kLongAgo, kExpired, "keyCertSign"}};
    std::vector<std::string> certs;
    std::string renewed;
    if (!MakeTlsChainOf(dir, layout, &certs, &p->key) || !ReissueTlsIntermediate(dir, kLongAgo, kFutureEnd, &renewed)) {
      return false;
    }
    p->cert = certs[0] + certs[1];
    p->root = certs[2];
    p->store = renewed + certs[2];
    return true;
  };
  // A chain tied by names alone; this host's store holds another root of
  // its root's name, clients the one that signed it.
  const MakePair same_name_in_store = [=](const std::string& dir, ServedPair* p) {
    TlsChainLayout layout;
    layout.intermediates = {{kLongAgo, kFutureEnd, "keyCertSign"}};
    layout.key_ids = false;
    std::vector<std::string> other, certs;
    std::string other_key;
    if (!MakeTlsChainOf(dir, layout, &other, &other_key) || !MakeTlsChainOf(dir, layout, &certs, &p->key)) return false;
    p->cert = certs[0] + certs[1];
    p->root = certs[2];
    p->store = other[2];
    return true;
  };
  struct Case {
    const char* name;
    MakePair make;
    std::string faults;  // what the WARNING names; empty for none
    std::string root;    // the root it names; empty for none
  };
  const std::string test_ca = "CN = test-ca";
  const Case cases[] = {
      {"good", dated(kLongAgo, kFutureEnd, ""), "", ""},
      {"expired", dated(kExpired, "20200201000000Z", ""), "certificate has expired (error 10)", ""},
      {"not valid yet", dated("20990101000000Z", kFutureEnd, ""), "certificate is not yet valid (error 9)", ""},
      {"extended usage clientAuth only", dated(kLongAgo, kFutureEnd, "extendedKeyUsage = clientAuth"),
       "unsuitable certificate purpose (error 26)", ""},
      {"extended usage nsSGC only", dated(kLongAgo, kFutureEnd, "extendedKeyUsage = nsSGC"), "", ""},
      {"usage keyCertSign only", dated(kLongAgo, kFutureEnd, "keyUsage = keyCertSign"),
       "unsuitable certificate purpose (error 26)", ""},
      {"an unknown critical extension", dated(kLongAgo, kFutureEnd, "1.2.3.4.5 = critical,ASN1:NULL"),
       "unhandled critical extension (error 34)", ""},
      {"an intermediate that expired", chained(kExpired, "keyCertSign"),
       "certificate has expired (error 10 at depth 1)", test_ca},
      // OpenSSL's text for the last names the usage's key: reworded, the
      // line still reaches the log.
      {"an intermediate that may not sign certificates", chained(kFutureEnd, "digitalSignature"),
       "invalid CA certificate (error 79 at depth 1); unsuitable certificate purpose (error 26 at depth 1);"
       " usage does not include certificate signing (error 32 at depth 1)",
       test_ca},
      {"a copy of the root that expired, since issued anew", expired_root_copy, "", ""},
      {"an intermediate that expired at depth 2, the file's highest", expired_at_depth_2,
       "certificate has expired (error 10 at depth 2)", test_ca},
      {"cross-signed, the current root in the host's store", cross_signed(true), "", ""},
      {"cross-signed, only the old root at hand", cross_signed(false), "certificate has expired (error 10 at depth 2)",
       "CN = test-old-ca"},
      {"an expired intermediate renewed in the host's store", renewed_in_store,
       "certificate has expired (error 10 at depth 1)", ""},
      {"another root of the chain's root's name in the host's store", same_name_in_store, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = fs_test::MakeTempDir("tls");
    ServedPair pair;
    const bool made = c.make(dir, &pair);
    fs_test::RemoveTree(dir);
    if (!made) GTEST_SKIP() << "openssl is not available";
    // The host's store is the test's, whatever this machine's holds.
    const std::string store = fs_test::MakeTempDir("store");
    fs_test::WriteFile(store + "/roots.pem", pair.store);
    ASSERT_EQ(0, mkdir((store + "/certs").c_str(), 0755));
    TremlowProcess process;
    TremlowOptions options;
    options.opt_files = {{"server.crt", pair.cert}, {"server.key", pair.key}};
    options.wrapper = {"env", "SSL_CERT_FILE=" + store + "/roots.pem", "SSL_CERT_DIR=" + store + "/certs"};
    std::string error;
    ASSERT_TRUE(process.Start(options, &error)) << error;
    ASSERT_TRUE(process.WaitListening()) << process.Describe();
    fs_test::RemoveTree(store);
    const std::string log = process.Log("system");
    const std::string whose = c.root.empty() ? "" : " and whose root is " + c.root;
    const std::string line = "WARNING: TLS file(/opt/tremlow/server.crt) is refused by clients that verify it"
                             " with OpenSSL" + whose + ": " + c.faults + "\n";
    EXPECT_EQ(c.faults.empty() ? 0 : 1, CountOf(log, line)) << log;
    EXPECT_EQ(c.faults.empty() ? 0 : 1, CountOf(log, "WARNING")) << log;

    for (const char* version : {"-tls1_3", "-tls1_2"}) {
      SCOPED_TRACE(version);
      std::string said;
      EXPECT_EQ(c.faults.empty(), SClientVerifies(process, version, pair.root, &said)) << said;
    }
    const std::string grpcio = GrpcioCall(process, pair.root);
    EXPECT_EQ(c.faults.empty() ? "ok" : "failed UNAVAILABLE\n", grpcio.substr(0, c.faults.empty() ? 2 : std::string::npos))
        << grpcio;
  }
}

// A FIFO that nobody writes in this host's trust store, as its file or at
// the chain's root's hashed name in its folder, holds up no start-up: the
// pair is served at once, to clients that verify it too, with no WARNING.
TEST_F(StartupTest, AFifoInTheHostsStoreHoldsUpNoStartup) {
  std::string dir = fs_test::MakeTempDir("tls");
  std::string cert, key, root;
  const bool made = MakeTlsChainDated(dir, "20000101000000Z", "20990201000000Z", "keyCertSign", &cert, &key, &root);
  fs_test::RemoveTree(dir);
  if (!made) GTEST_SKIP() << "openssl is not available";
  fs::X509Ptr root_cert = fs::FirstCertificate(root);
  ASSERT_NE(nullptr, root_cert);
  int ok = 0;
  char hashed[32];
  snprintf(hashed, sizeof(hashed), "%08lx.0",
           X509_NAME_hash_ex(X509_get_subject_name(root_cert.get()), nullptr, nullptr, &ok));
  ASSERT_EQ(1, ok);
  for (const bool in_folder : {false, true}) {
    SCOPED_TRACE(in_folder ? "a FIFO at the root's hashed name" : "the store's file a FIFO");
    const std::string store = fs_test::MakeTempDir("store");
    ASSERT_EQ(0, mkdir((store + "/certs").c_str(), 0755));
    if (in_folder) {
      fs_test::WriteFile(store + "/roots.pem", "");
      ASSERT_EQ(0, mkfifo((store + "/certs/" + hashed).c_str(), 0644));
    } else {
      ASSERT_EQ(0, mkfifo((store + "/roots.pem").c_str(), 0644));
    }
    TremlowProcess process;
    TremlowOptions options;
    options.opt_files = {{"server.crt", cert}, {"server.key", key}};
    options.wrapper = {"env", "SSL_CERT_FILE=" + store + "/roots.pem", "SSL_CERT_DIR=" + store + "/certs"};
    std::string error;
    ASSERT_TRUE(process.Start(options, &error)) << error;
    EXPECT_TRUE(process.WaitListening()) << process.Describe();
    const std::string log = process.Log("system");
    EXPECT_EQ(0, CountOf(log, "WARNING")) << log;
    EXPECT_EQ(0, CountOf(log, "ERROR")) << log;
    std::string said;
    EXPECT_TRUE(SClientVerifies(process, "-tls1_3", root, &said)) << said;
    int64_t size = -1;
    EXPECT_TRUE(QuerySize(process.TlsChannel(root), "/etc/tremlow/tremlow.conf", kHangSeconds, &size).ok());
    EXPECT_LT(0, size);
    process.Kill();
    fs_test::RemoveTree(store);
  }
}

// A pair that every verifying client refuses still serves the clients that
// verify nothing: start-up goes on, with one line that says why the others
// fail.
TEST_F(StartupTest, PairNoVerifyingClientTakesStartsWithOneWarning) {
  std::string dir = fs_test::MakeTempDir("tls");
  std::string cert, key;
  const bool made = MakeTlsPairDated(dir, "20200101000000Z", "20200201000000Z",
                                     "extendedKeyUsage = clientAuth\n1.2.3.4.5 = critical,ASN1:NULL", &cert, &key);
  fs_test::RemoveTree(dir);
  if (!made) GTEST_SKIP() << "openssl is not available";
  const std::string faults =
      "is refused by clients that verify it with OpenSSL: unhandled critical extension (error 34);"
      " unsuitable certificate purpose (error 26); certificate has expired (error 10)\n";
  struct Case {
    const char* name;
    std::string conf;
    std::map<std::string, std::string> opt_files;
    std::string line;
  };
  const Case cases[] = {
      {"named by its path", TremlowOptions().conf, {{"server.crt", cert}, {"server.key", key}},
       "WARNING: TLS file(/opt/tremlow/server.crt) " + faults},
      {"under keys/",
       TremlowOptions().conf +
           "SslCertPath = /opt/tremlow/keys/server.crt\nSslKeyPath = /opt/tremlow/keys/server.key\n",
       {{"keys/server.crt", cert}, {"keys/server.key", key}}, "WARNING: TLS file(named by SslCertPath) " + faults},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TremlowProcess process;
    TremlowOptions options;
    options.conf = c.conf;
    options.opt_files = c.opt_files;
    std::string error;
    ASSERT_TRUE(process.Start(options, &error)) << error;
    ASSERT_TRUE(process.WaitListening()) << process.Describe();
    const std::string log = process.Log("system");
    EXPECT_EQ(1, CountOf(log, c.line)) << log;
    EXPECT_EQ(1, CountOf(log, "WARNING"));
    fs_test::TlsClientRelay client;
    std::string why;
    ASSERT_TRUE(client.Open(process.port(), fs_test::TlsClientSettings(), &why)) << why;
    int64_t size = 0;
    grpc::Status status = QuerySize(client.Channel(), "/etc/tremlow/tremlow.conf", kHangSeconds, &size);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_GT(size, 0);
  }
}

// The sanitizer runtime this test runs with, which a tremlow of the same
// build needs first in its preload list; empty where the runtime is no
// library of its own.
std::string SanitizerRuntime() {
  std::string runtime;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* found) {
        const std::string path = info->dlpi_name;
        const std::string name = path.substr(path.rfind('/') + 1);
        if (name.rfind("libasan.so", 0) != 0 && name.rfind("libtsan.so", 0) != 0) return 0;
        *static_cast<std::string*>(found) = path;
        return 1;
      },
      &runtime);
  return runtime;
}

// Starts tremlow and waits until it stops where its TLS trial begins, at
// the trial's socket pair, its only one (see
// PairThatSignsWronglyEndsStartupAfterOneTrial); start-up runs unbounded up
// to there. *cpu is the CPU it had used by then. Another preload stops it
// elsewhere in the trial.
bool StartStoppedAtTrial(TremlowProcess* process, TremlowOptions options, std::chrono::microseconds* cpu,
                         const std::string& preload = "stop_at_socketpair.so") {
  const std::string runtime = SanitizerRuntime();
  options.wrapper = {"env", "LD_PRELOAD=" + (runtime.empty() ? "" : runtime + ":") +
                                fs_test::TestHelperBinary(preload)};
  std::string error;
  if (!process->Start(options, &error)) {
    ADD_FAILURE() << error;
    return false;
  }
  TaskState t;
  do {
    PollUntil([&] {
      t = ReadTaskState(process->pid());
      return t.state == 'T' || !process->Running();
    });
  } while (t.state != 'T' && process->RelaunchOnLostPort());
  *cpu = t.cpu;
  return t.state == 'T';
}

// A machine busy at start-up makes the trial's handshake slow, not wrong.
// Only the trial is slowed: tremlow stops where it begins, joins a group
// held to the share of a CPU in which the trial would take 45 s at what it
// cost in a first run here, unbounded, and goes on. 45 s is far past the
// 10 s that a trial the server does not read gets, and well inside both the
// 5 minutes it gets once read and the 2 minutes gRPC gives a server's
// handshake: a cost off by up to a factor of two either way (a busy machine
// makes the unbounded run dearer, the gRPC threads' wake-ups add to the
// bounded one) still lands it between 20 s and those 2 minutes. The
// server's handshake of a 16384-bit RSA key is most of the cost; what comes
// before the server reads the client's hello takes its like share of the
// 45 s, a second or so.
TEST_F(StartupTest, SlowHandshakeOfABusyMachineIsWaitedFor) {
  // Making a key that large takes minutes: the tests keep one.
  const std::string big_key = std::string(TREMLOW_SOURCE_DIR) + "/tests/dataservice/testdata/rsa16384.key";
  std::string dir = fs_test::MakeTempDir("tls");
  std::string cert, key;
  const bool made = MakeTlsPairWithKey(dir, "cp '" + big_key + "' tls.key", &cert, &key);
  fs_test::RemoveTree(dir);
  if (!made) GTEST_SKIP() << "openssl is not available";
  TremlowOptions options;
  options.opt_files = {{"server.crt", cert}, {"server.key", key}};

  std::chrono::microseconds at_trial, cost;
  {
    TremlowProcess unbounded;
    ASSERT_TRUE(StartStoppedAtTrial(&unbounded, options, &at_trial)) << unbounded.Describe();
    ASSERT_EQ(0, kill(unbounded.pid(), SIGCONT));
    ASSERT_TRUE(unbounded.WaitListening()) << unbounded.Describe();
    cost = ReadTaskState(unbounded.pid()).cpu - at_trial;
  }
  // The longest period cgroups take, and the least quota.
  constexpr long long kPeriodUs = 1000 * 1000;
  constexpr long long kPlannedUs = 45 * kPeriodUs;
  const long long quota_us = std::max(1000LL, cost.count() * kPeriodUs / kPlannedUs);
  const std::string plan = "the trial cost " + std::to_string(cost.count() / 1000) + " ms of CPU unbounded, held to " +
                           std::to_string(quota_us) + " us of CPU a second";
  CpuQuotaGroup slow(static_cast<int>(quota_us), static_cast<int>(kPeriodUs));
  if (!slow.ok()) GTEST_SKIP() << "no cgroup cpu controller to write, v1 or v2";

  TremlowProcess process;
  ASSERT_TRUE(StartStoppedAtTrial(&process, options, &at_trial)) << process.Describe();
  ASSERT_TRUE(slow.Join(process.pid()));
  const auto trial = std::chrono::steady_clock::now();
  ASSERT_EQ(0, kill(process.pid(), SIGCONT));
  // Far past gRPC's 2 minutes, within ctest's 300 s for a test.
  ASSERT_TRUE(process.WaitListening(200 * 1000)) << plan << "\n" << process.Describe();
  const auto took = std::chrono::steady_clock::now() - trial;
  const std::string log = process.Log("system");
  EXPECT_EQ(0, CountOf(log, "ERROR")) << plan << "\n" << log;
  EXPECT_EQ(1, CountOf(log, "info: tremlow will use tls."));
  EXPECT_TRUE(process.Running());
  // Slow for real: far past the bound for a trial the server does not read.
  EXPECT_GT(took, std::chrono::seconds(20)) << plan;
  const long long cpu_ms = (ReadTaskState(process.pid()).cpu - at_trial).count() / 1000;
  RecordProperty("trial", plan + "; it took " + std::to_string(took / std::chrono::milliseconds(1)) + " ms and " +
                              std::to_string(cpu_ms) + " ms of CPU");
}

// A pause of the whole process (a paused virtual machine, a frozen cgroup,
// a machine swapping at boot) keeps the server from reading the trial as
// much as it keeps the trial from looking: however long it lasts, it uses
// up none of the 10 s that a trial the server does not read gets. tremlow
// stops just before the trial's client sends its hello, as nothing of the
// handshake can have been read, and stays stopped past those 10 s.
TEST_F(StartupTest, PauseAtTheTrialRefusesNoGoodPair) {
  std::string dir = fs_test::MakeTempDir("tls");
  std::string cert, key;
  const bool made = MakeTlsPair(dir, &cert, &key);
  fs_test::RemoveTree(dir);
  if (!made) GTEST_SKIP() << "openssl is not available";
  TremlowOptions options;
  options.opt_files = {{"server.crt", cert}, {"server.key", key}};
  TremlowProcess process;
  std::chrono::microseconds at_pause;
  ASSERT_TRUE(StartStoppedAtTrial(&process, options, &at_pause, "stop_at_pair_write.so")) << process.Describe();
  // The pause is the fault itself, not a wait for anything.
  std::this_thread::sleep_for(std::chrono::seconds(12));
  ASSERT_EQ(0, kill(process.pid(), SIGCONT));
  ASSERT_TRUE(process.WaitListening()) << process.Describe();
  EXPECT_EQ(0, CountOf(process.Log("system"), "ERROR")) << process.Log("system");
  // The trial's server is gone with its connection: the listening socket
  // becomes the only one once gRPC's own thread closed its end.
  EXPECT_TRUE(PollUntil([&] { return SocketsOf(process.pid()) == 1; })) << SocketsOf(process.pid()) << " sockets";
  int64_t size = 0;
  grpc::Status status = QuerySize(process.TlsChannel(cert), "/opt/tremlow/server.crt", kHangSeconds, &size);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(static_cast<int64_t>(cert.size()), size);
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
    ASSERT_TRUE(process.WaitServing()) << process.Log("system");
    int64_t size = 0;
    grpc::Status status = QuerySize(process.Channel(), "/etc/tremlow/tremlow.conf", kHangSeconds, &size);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_GT(size, 0);
    EXPECT_EQ(1, CountOf(process.Log("system"), "info: tremlow will insecure."));
  }
}

// A file that cannot be read ends start-up with a line saying so. The log
// drops every line that holds one of its filter words ("key" names the
// other file and its faults): a line that ends start-up must be written
// whatever the paths and names in it hold.
TEST_F(StartupTest, StartupFailuresAreLoggedWhateverThePathsHold) {
  std::string dir = fs_test::MakeTempDir("tls");
  std::string cert, key, dsa_cert, dsa_key;
  const bool made = MakeTlsPair(dir, &cert, &key) &&
                    MakeTlsPairWithKey(dir, "openssl dsaparam -genkey -out tls.key 2048", &dsa_cert, &dsa_key);
  fs_test::RemoveTree(dir);
  if (!made) GTEST_SKIP() << "openssl is not available";
  const std::string listen_on = "ServerIP = 127.0.0.1\nServerPort = {PORT}\n";
  struct Case {
    const char* name;
    std::string conf;
    std::map<std::string, std::string> opt_files;
    std::string line;
  };
  const Case cases[] = {
      // A directory exists but cannot be read whole.
      {"an unreadable certificate", listen_on + "SslCertPath = /opt/tremlow\n",
       {{"server.key", "-----BEGIN PRIVATE KEY-----\n"}}, "ERROR: file(/opt/tremlow) read failed"},
      {"an unreadable private file", listen_on + "SslKeyPath = /opt/tremlow\n",
       {{"server.crt", "-----BEGIN CERTIFICATE-----\n"}},
       "ERROR: TLS file(/opt/tremlow/server.crt) can not be used: the private file of its pair can not be read\n"},
      {"a pair that does not read, under keys/",
       listen_on + "SslCertPath = /opt/tremlow/keys/server.crt\nSslKeyPath = /opt/tremlow/keys/server.key\n",
       {{"keys/server.crt", "not a certificate\n"}, {"keys/server.key", key}},
       "ERROR: TLS file(named by SslCertPath) can not be used: it does not open with a certificate\n"},
      {"a pair no handshake completes with, under passwd/",
       listen_on + "SslCertPath = /opt/tremlow/passwd/server.crt\nSslKeyPath = /opt/tremlow/passwd/server.key\n",
       {{"passwd/server.crt", dsa_cert}, {"passwd/server.key", dsa_key}},
       "ERROR: TLS file(named by SslCertPath) can not be used: a client's TLS handshake with it fails\n"},
      {"an unreadable certificate named token",
       listen_on + "SslCertPath = /opt/tremlow/token\n",
       {{"token/inside", ""}, {"server.key", key}},
       "ERROR: file(named by SslCertPath) read failed: Is a directory\n"},
      {"an address that holds a filter word", "ServerIP = [monkey]\nServerPort = {PORT}\n", {},
       "ERROR: can not listen on the address of ServerIP, port "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TremlowProcess process;
    TremlowOptions options;
    options.conf = c.conf;
    options.opt_files = c.opt_files;
    std::string error;
    ASSERT_TRUE(process.Start(options, &error)) << error;
    EXPECT_EQ(255, ExitStatusOf(process)) << process.Describe();
    EXPECT_EQ(1, CountOf(process.Log("system"), c.line)) << process.Log("system");
    EXPECT_EQ(1, CountOf(process.Stderr(), c.line)) << process.Stderr();
  }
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
      // No address must not mean every address.
      {"ServerIP =\nServerPort = {PORT}\n", "ERROR: ServerIP is empty"},
      {"ServerIP = []\nServerPort = {PORT}\n", "ERROR: can not listen on []:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    TremlowProcess process;
    TremlowOptions options;
    options.conf = c.conf;
    std::string error;
    ASSERT_TRUE(process.Start(options, &error)) << error;
    EXPECT_EQ(255, ExitStatusOf(process));
    EXPECT_EQ(1, CountOf(process.Log("system"), c.log_line)) << process.Log("system");
    EXPECT_EQ(0, CountOf(process.Log("system"), "Server listening on"));
  }
}

// A socket listening on a free loopback port, and the port; -1 on failure.
int ListenOnLoopback(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

TEST_F(StartupTest, PortAlreadyTakenEndsStartupAtOnce) {
  int taken = 0;
  const int fd = ListenOnLoopback(&taken);
  ASSERT_GE(fd, 0);

  TremlowProcess process;
  TremlowOptions options;
  options.conf = "ServerIP = 127.0.0.1\nServerPort = " + std::to_string(taken) + "\n";
  std::string error;
  ASSERT_TRUE(process.Start(options, &error)) << error;
  // The retention thread is asleep by now; the exit must not wait for it.
  EXPECT_EQ(255, ExitStatusOf(process));
  close(fd);
  std::string log = process.Log("system");
  EXPECT_EQ(1, CountOf(log, "log reserve path: /var/log/tremlow/"));
  EXPECT_EQ(1, CountOf(log, "ERROR: can not listen on 127.0.0.1:" + std::to_string(taken)));
  EXPECT_NE(std::string::npos,
            process.Stdout().find("address is 127.0.0.1:" + std::to_string(taken) + "\n"));
}

// The harness's own guard: a picked port that another test's process takes
// before tremlow binds it fails no test; the start is made again on a new
// port, with nothing of the lost one left in its output or log.
TEST_F(StartupTest, APortLostBeforeTheBindIsPickedAgain) {
  for (const bool serving : {true, false}) {
    SCOPED_TRACE(serving ? "waiting to serve" : "waiting to listen");
    int taken = 0;
    const int fd = ListenOnLoopback(&taken);
    ASSERT_GE(fd, 0);

    TremlowProcess process;
    TremlowOptions options;
    options.first_port = taken;
    std::string error;
    ASSERT_TRUE(process.Start(options, &error)) << error;
    ASSERT_TRUE(serving ? process.WaitServing() : process.WaitListening()) << process.Describe();
    close(fd);
    EXPECT_NE(taken, process.port());
    ASSERT_TRUE(process.WaitListening()) << process.Describe();
    EXPECT_EQ(0, CountOf(process.Log("system"), "can not listen on")) << process.Log("system");
    EXPECT_EQ(1, CountOf(process.Stdout(), "address is ")) << process.Stdout();
    EXPECT_TRUE(QuerySize(process.Channel(), "/etc/tremlow/tremlow.conf").ok());
  }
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
  ASSERT_TRUE(first.WaitListening()) << first.Describe();
  const std::string address = "127.0.0.1:" + std::to_string(first.port());

  TremlowOptions options;
  options.conf = "ServerIP = 127.0.0.1\nServerPort = " + std::to_string(first.port()) + "\n";
  net.Run([&] { second.Start(options, &error); });
  ASSERT_EQ("", error);
  EXPECT_EQ(255, ExitStatusOf(second)) << second.Describe();
  EXPECT_EQ(1, CountOf(second.Log("system"), "ERROR: can not listen on " + address));
  EXPECT_EQ(0, CountOf(second.Log("system"), "Server listening on"));
  EXPECT_NE(std::string::npos, second.Stdout().find("address is " + address + "\n"));

  EXPECT_TRUE(first.Running());
  for (int i = 0; i < 4; ++i) {
    std::shared_ptr<grpc::Channel> channel = net.Channel(first.port());
    ASSERT_NE(nullptr, channel);
    int64_t size = 0;
    grpc::Status status = QuerySize(channel, "/etc/tremlow/tremlow.conf", kHangSeconds, &size);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_GT(size, 0);
  }
}

// Starts tremlow inside net and waits until it serves.
bool StartIn(PrivateNet* net, TremlowProcess* process, const TremlowOptions& options) {
  std::string error;
  net->Run([&] { process->Start(options, &error); });
  EXPECT_EQ("", error);
  return error.empty() && process->WaitListening();
}

// An IPv4-mapped address is the IPv4 address it stands for, the mapped
// wildcard the wildcard.
TEST_F(StartupTest, Ipv4MappedAddressesServeAsTheirIpv4) {
  struct Case {
    const char* ip;
    bool every_address;
  };
  const Case cases[] = {{"[::ffff:127.0.0.1]", false}, {"[::ffff:0.0.0.0]", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    PrivateNet net;
    if (!net.ok()) GTEST_SKIP() << "no private network namespace";
    TremlowProcess process;
    TremlowOptions options;
    options.conf = std::string("ServerIP = ") + c.ip + "\nServerPort = {PORT}\n";
    ASSERT_TRUE(StartIn(&net, &process, options)) << process.Describe();
    std::shared_ptr<grpc::Channel> channel = net.Channel(process.port());
    ASSERT_NE(nullptr, channel);
    int64_t size = 0;
    grpc::Status status = QuerySize(channel, "/etc/tremlow/tremlow.conf", kHangSeconds, &size);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_GT(size, 0);
    // Another address of the host reaches only the wildcard.
    const int other = net.Connect("127.0.0.2", process.port());
    EXPECT_EQ(c.every_address, other >= 0);
    if (other >= 0) close(other);
  }
}

// How many clients may wait to be accepted is the operator's
// net.core.somaxconn, not a number of the program's.
TEST_F(StartupTest, ListenBacklogIsTheKernelsSetting) {
  PrivateNet net;
  if (!net.ok()) GTEST_SKIP() << "no private network namespace";
  // The setting is the namespace's own.
  ASSERT_TRUE(net.Shell("echo 10000 > /proc/sys/net/core/somaxconn"));
  TremlowProcess process;
  ASSERT_TRUE(StartIn(&net, &process, TremlowOptions())) << process.Describe();
  std::string listeners;
  net.Run([&] {
    FILE* p = popen("ss -Hltn", "r");
    if (p == nullptr) return;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) listeners.append(buf, n);
    pclose(p);
  });
  // A listener's Send-Q is its backlog.
  const std::regex line("LISTEN +[0-9]+ +([0-9]+) +127\\.0\\.0\\.1:" + std::to_string(process.port()) + " ");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(listeners, m, line)) << listeners;
  EXPECT_EQ("10000", m[1].str()) << listeners;
}

TEST_F(StartupTest, LogFilesAreNamedByModuleAndDay) {
  fs_test::WaitOutDayEnd();
  TremlowProcess process;
  TremlowOptions options;
  std::string error;
  ASSERT_TRUE(process.Start(options, &error)) << error;
  ASSERT_TRUE(process.WaitServing());
  int64_t size = 0;
  ASSERT_TRUE(QuerySize(process.Channel(), "/nonexistent", kHangSeconds, &size).ok());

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
  ASSERT_TRUE(PollUntil([&] { return CountOf(process.Log("system"), "Server listening on") == 1; }));
  auto channel = process.Channel();
  EXPECT_TRUE(channel->WaitForConnected(std::chrono::system_clock::now() + kHangBound));
  // Its standard output is the null device now.
  EXPECT_EQ("", process.Stdout());
}

}  // namespace
