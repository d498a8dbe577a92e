// The start-up trial against real TLS servers of OpenSSL that behave as a
// server may: answering at once, reading the client's first bytes and then
// working on for long, never reading, reading and never answering,
// refusing every handshake, signing in TLS 1.2 only, signing wrongly, or
// held still with the client, as a pause of the whole process holds both.
#include "dataservice/tls_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "dataservice/tremlow_process.h"
#include "support/test_bounded.h"
#include "support/test_tls.h"

namespace fs {

void PrintTo(TlsTrial trial, std::ostream* os) {
  *os << (trial == TlsTrial::kServed ? "served" : trial == TlsTrial::kTls12Only ? "TLS 1.2 only" : "refused");
}

}  // namespace fs

namespace {

// What a server end does with the connection handed to it.
struct ServerPlan {
  bool reads = true;              // reads the client's first record
  bool refuses = false;           // then closes the connection
  bool answers = true;            // then answers, or holds the connection until the client goes
  int stall_ms = 0;               // between reading and answering
  bool shares_no_cipher = false;  // answers with no cipher the client offers: a handshake_failure alert
  int pause_ms = 0;               // first, once the client's hello is here: both ends held this long
};

// A server end waits no longer for a client, which always comes or goes:
// the harness's hang bound.
constexpr int kClientLimitMs = static_cast<int>(std::chrono::milliseconds(kHangBound).count());

// Waits until the client has closed its end, reading nothing.
void AwaitClientGone(int fd) {
  pollfd p = {fd, POLLRDHUP, 0};
  while (poll(&p, 1, kClientLimitMs) < 0 && errno == EINTR) {
  }
}

bool ReadExactly(int fd, size_t n, std::string* out) {
  char buf[4096];
  while (n > 0) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, kClientLimitMs) <= 0) return false;
    const ssize_t got = read(fd, buf, std::min(n, sizeof(buf)));
    if (got <= 0) return false;
    out->append(buf, static_cast<size_t>(got));
    n -= static_cast<size_t>(got);
  }
  return true;
}

std::atomic<int> g_hold_ms{0};
std::atomic<bool> g_held{false};

// Holds the thread that takes the signal for g_hold_ms.
void HoldThread(int) {
  const int saved = errno;
  const int ms = g_hold_ms.load();
  timespec left = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  g_held.store(true);
  errno = saved;
}

// A pause of the whole process, as a stopped process or a paused machine
// makes one, seen from inside it: once the client's first bytes are here,
// and before any is read, neither the client's thread nor the server runs
// for ms.
void PauseBothEnds(pthread_t client, int fd, int ms) {
  pollfd p = {fd, POLLIN, 0};
  while (poll(&p, 1, kClientLimitMs) < 0 && errno == EINTR) {
  }
  struct sigaction hold {};
  hold.sa_handler = HoldThread;
  sigemptyset(&hold.sa_mask);
  sigaction(SIGUSR1, &hold, nullptr);
  g_hold_ms.store(ms);
  g_held.store(false);
  pthread_kill(client, SIGUSR1);
  PollUntil([] { return g_held.load(); }, std::chrono::milliseconds(ms + kClientLimitMs));
}

int SelectH2(SSL*, const unsigned char** out, unsigned char* out_len, const unsigned char* in, unsigned int in_len,
             void*) {
  static const unsigned char kH2[] = {2, 'h', '2'};
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, out_len, kH2, sizeof(kH2), in, in_len) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

// A connection acceptor whose every connection is served, on a thread of
// its own, by an OpenSSL server with OpenSSL's defaults that answers the
// client's HTTP/2 preface with a SETTINGS frame, after its plan: the first
// connection after the first plan, the second after the second, and so on,
// the last plan serving every connection past the plans.
// Thread-safety: one thread hands connections and joins.
class OpenSslAcceptor : public grpc::experimental::ExternalConnectionAcceptor {
 public:
  OpenSslAcceptor(const std::string& cert_pem, const std::string& key_pem, const std::vector<ServerPlan>& plans)
      : _ctx(SSL_CTX_new(TLS_server_method())), _plans(plans) {
    BIO* cert_bio = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
    BIO* key_bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    _ok = !_plans.empty() && _ctx != nullptr && cert != nullptr && key != nullptr &&
          SSL_CTX_use_certificate(_ctx, cert) == 1 &&
          SSL_CTX_use_PrivateKey(_ctx, key) == 1;
    if (_ctx != nullptr) SSL_CTX_set_alpn_select_cb(_ctx, SelectH2, nullptr);
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cert_bio);
    BIO_free(key_bio);
  }
  ~OpenSslAcceptor() override {
    Join();
    SSL_CTX_free(_ctx);
  }
  OpenSslAcceptor(const OpenSslAcceptor&) = delete;
  OpenSslAcceptor& operator=(const OpenSslAcceptor&) = delete;

  void HandleNewConnection(NewConnectionParameters* p) override {
    const ServerPlan& plan = _plans[std::min<size_t>(_connections, _plans.size() - 1)];
    ++_connections;
    const int fd = p->fd;
    // The trial's own thread hands the connection.
    const pthread_t client = pthread_self();
    _threads.emplace_back([this, fd, &plan, client] {
      // A client gone must not end the test with SIGPIPE.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      if (plan.pause_ms > 0) PauseBothEnds(client, fd, plan.pause_ms);
      Serve(fd, plan);
      close(fd);
    });
  }

  // Waits for every connection's thread, which closed its end.
  void Join() {
    for (std::thread& t : _threads) t.join();
    _threads.clear();
  }

  bool ok() const { return _ok; }
  int connections() const { return _connections; }

 private:
  void Serve(int fd, const ServerPlan& plan) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!plan.reads) return AwaitClientGone(fd);
    // The client's first record, its ClientHello: a header that holds its length.
    std::string hello;
    if (!ReadExactly(fd, 5, &hello) ||
        !ReadExactly(fd, (static_cast<uint8_t>(hello[3]) << 8) | static_cast<uint8_t>(hello[4]), &hello)) {
      return;
    }
    if (plan.refuses) return;
    if (!plan.answers) return AwaitClientGone(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(plan.stall_ms));

    SSL* ssl = SSL_new(_ctx);
    // Ciphers no client offers by default, in either version.
    if (plan.shares_no_cipher) {
      SSL_set_ciphersuites(ssl, "TLS_AES_128_CCM_8_SHA256");
      SSL_set_cipher_list(ssl, "AES128-CCM8");
    }
    BIO* read_first = BIO_new(BIO_s_mem());
    BIO_write(read_first, hello.data(), static_cast<int>(hello.size()));
    BIO_set_mem_eof_return(read_first, -1);
    SSL_set_bio(ssl, read_first, BIO_new_socket(fd, BIO_NOCLOSE));
    int rc = SSL_accept(ssl);
    if (rc <= 0 && SSL_get_error(ssl, rc) == SSL_ERROR_WANT_READ) {
      SSL_set0_rbio(ssl, BIO_new_socket(fd, BIO_NOCLOSE));
      rc = SSL_accept(ssl);
    }
    static const char kSettings[] = {0, 0, 0, 4, 0, 0, 0, 0, 0};
    char preface[24 + 9];
    int got = 0;
    while (rc == 1 && got < static_cast<int>(sizeof(preface))) {
      const int n = SSL_read(ssl, preface + got, static_cast<int>(sizeof(preface)) - got);
      if (n <= 0) rc = 0;
      got += n > 0 ? n : 0;
    }
    if (rc == 1 && SSL_write(ssl, kSettings, sizeof(kSettings)) == sizeof(kSettings)) {
      // Until the client closes.
      while (SSL_read(ssl, preface, sizeof(preface)) > 0) {
      }
    }
    SSL_free(ssl);
  }

  SSL_CTX* const _ctx;
  const std::vector<ServerPlan> _plans;
  bool _ok = false;
  int _connections = 0;
  std::vector<std::thread> _threads;
};

struct Pair {
  std::string cert;
  std::string key;
};

class ProveTlsServesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string dir = fs_test::MakeTempDir("probe");
    // OpenSSL 3.0 signs with a brainpool curve in TLS 1.2 only.
    _made = MakeTlsPairWithKey(dir, "openssl ecparam -name prime256v1 -genkey -out tls.key", &_p256.cert,
                               &_p256.key) &&
            MakeTlsPairWithKey(dir, "openssl ecparam -name brainpoolP256r1 -genkey -out tls.key",
                               &_brainpool.cert, &_brainpool.key) &&
            MakeTlsPairSigningWrongly(dir, 2048, &_wrong.cert, &_wrong.key);
    fs_test::RemoveTree(dir);
  }
  void SetUp() override {
    if (!_made) GTEST_SKIP() << "openssl is not available";
  }

  static bool _made;
  static Pair _p256;
  static Pair _brainpool;
  static Pair _wrong;
};

bool ProveTlsServesTest::_made = false;
Pair ProveTlsServesTest::_p256;
Pair ProveTlsServesTest::_brainpool;
Pair ProveTlsServesTest::_wrong;

// The AF_UNIX sockets among this process's descriptors, the trial's kind:
// gRPC's threads left by other tests open and close others meanwhile.
std::set<std::string> UnixSockets() {
  std::set<std::string> unix_inodes;
  std::istringstream table(fs_test::ReadFile("/proc/net/unix"));
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 7 && fields >> field; ++i) {
    }
    unix_inodes.insert("socket:[" + field + "]");
  }
  std::set<std::string> sockets;
  for (const std::string& target : DescriptorTargets("/proc/self")) {
    if (unix_inodes.count(target) != 0) sockets.insert(target);
  }
  return sockets;
}

long long MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(ProveTlsServesTest, HowTheTrialEndsWithEachServer) {
  struct Case {
    const char* name;
    const Pair* pair;
    std::vector<ServerPlan> plans;  // of the first connection, the second...
    fs::TlsTrialBounds bounds;
    fs::TlsTrial trial;
    std::string reason;
    int connections;
    int at_least_ms;  // the trial took this long at least
    int below_ms;     // and less than this; 0 for no bound
  };
  ServerPlan answers, stalls, never_reads, never_answers, refuses, refuses_late, paused, paused_never_reads;
  stalls.stall_ms = 2000;
  never_reads.reads = false;
  never_answers.answers = false;
  refuses.refuses = true;
  refuses_late.stall_ms = 2000;
  refuses_late.shares_no_cipher = true;
  paused.pause_ms = 3000;
  paused_never_reads = never_reads;
  paused_never_reads.pause_ms = 3000;
  // Where the server's answer, not a bound, ends the trial, the bounds are
  // those of a hang: a handshake may take long on a slow machine.
  const int hang_ms = kClientLimitMs;
  const Case cases[] = {
      {"answers at once", &_p256, {answers}, {hang_ms, hang_ms}, fs::TlsTrial::kServed, "", 1, 0, 0},
      // Twice the short bound. Where the server must read in time, the short
      // bound is a second: its thread has only to wake, however loaded the
      // machine.
      {"reads, then works past the short bound", &_p256, {stalls}, {1000, hang_ms}, fs::TlsTrial::kServed, "", 1,
       2000, 0},
      {"never reads", &_p256, {never_reads}, {400, 60000}, fs::TlsTrial::kRefused,
       "a client's TLS handshake with it gets no answer in 400 ms", 1, 400, 20000},
      {"reads, never answers", &_p256, {never_answers}, {1000, 2000}, fs::TlsTrial::kRefused,
       "a client's TLS handshake with it is read but not answered in 2 s", 1, 2000, 20000},
      // As gRPC's server refuses: nothing sent back.
      {"refuses every handshake", &_p256, {refuses}, {hang_ms, hang_ms}, fs::TlsTrial::kRefused,
       "a client's TLS handshake with it fails", 2, 0, 0},
      {"signs in TLS 1.2 only", &_brainpool, {answers}, {hang_ms, hang_ms}, fs::TlsTrial::kTls12Only, "", 2, 0, 0},
      // A signature that does not verify, no version changes.
      {"signs wrongly", &_wrong, {answers}, {hang_ms, hang_ms}, fs::TlsTrial::kRefused,
       "a client's TLS handshake with it fails", 1, 0, 0},
      // Both connections are held to the long bound from the trial's start:
      // each held to it from its own start, the trial would take 6 s at
      // least, the first one's stall and the bound.
      {"refuses late, then never answers", &_p256, {refuses_late, never_answers}, {2000, 4000},
       fs::TlsTrial::kRefused, "a client's TLS handshake with it is read but not answered in 4 s", 2, 4000, 6000},
      // A pause uses up none of the short bound: the server reads after one
      // three times as long, and one that never reads is given up a second
      // of running time later, what the trial asked to sleep across the
      // pause aside.
      {"paused past the short bound, then answers", &_p256, {paused}, {1000, hang_ms}, fs::TlsTrial::kServed, "", 1,
       3000, 0},
      {"paused past the short bound, never reads", &_p256, {paused_never_reads}, {1000, 20000},
       fs::TlsTrial::kRefused, "a client's TLS handshake with it gets no answer in 1 s", 1, 3950, 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::set<std::string> sockets = UnixSockets();
    OpenSslAcceptor acceptor(c.pair->cert, c.pair->key, c.plans);
    ASSERT_TRUE(acceptor.ok());
    std::string reason = "unset";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.trial, fs::ProveTlsServes(&acceptor, -1, c.pair->cert, c.bounds, &reason));
    const long long took = MsSince(start);
    EXPECT_EQ(c.reason, reason);
    EXPECT_GE(took, c.at_least_ms);
    if (c.below_ms > 0) {
      EXPECT_LT(took, c.below_ms);
    }
    acceptor.Join();
    EXPECT_EQ(c.connections, acceptor.connections());
    // The trial leaves no descriptor behind.
    std::vector<std::string> left;
    const std::set<std::string> after = UnixSockets();
    std::set_difference(after.begin(), after.end(), sockets.begin(), sockets.end(), std::back_inserter(left));
    EXPECT_EQ(std::vector<std::string>(), left);
  }
}

}  // namespace
