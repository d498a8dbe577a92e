#include "dataservice/tls_probe.h"

#include <errno.h>
#include <linux/sockios.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "dataservice/fd_handed_to_grpc.h"
#include "dataservice/tls_handles.h"
#include "platform/bl_c_handles.h"

namespace fs {

namespace {

using Clock = std::chrono::steady_clock;

// A write to an end the server has closed must fail, not end the process;
// the SIGPIPE it raised is taken before the mask is lifted.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&_pipe);
    sigaddset(&_pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &_pipe, &_old);
  }
  ~SigpipeBlocked() {
    sigset_t pending;
    if (!sigismember(&_old, SIGPIPE) && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
      const timespec now = {0, 0};
      sigtimedwait(&_pipe, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &_old, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  sigset_t _pipe;
  sigset_t _old;
};

// Until the server has read, nothing it does wakes the client: it looks
// this often.
constexpr int kUnreadCheckMs = 20;

// True when the server has read every byte the client sent. The kernel
// counts a socket pair's bytes against the sender until the receiver reads
// them.
bool ServerReadAll(int fd) {
  int unread = 0;
  return ioctl(fd, SIOCOUTQ, &unread) == 0 && unread == 0;
}

// A look that comes this much later than the one before finds that the
// process did not run in between: stopped, its cgroup frozen, the machine
// paused. A busy machine's scheduler, a cgroup's CPU quota included, holds
// a thread back for less.
constexpr auto kLongestRunningGap = std::chrono::seconds(1);

long long CeilMs(Clock::duration d) { return std::chrono::ceil<std::chrono::milliseconds>(d).count(); }

// The waits of one trial connection: until the server has read what the
// client sent (the client always sends before it waits), against the short
// bound, counted in time the process ran from the connection's start: a
// pause of the whole process stops the server from reading as much as the
// client from looking. After, against the long one from the trial's start.
// No wait passes the trial's end.
class TrialClock {
 public:
  TrialClock(int fd, const TlsTrialBounds& bounds, Clock::time_point trial_start)
      : _fd(fd),
        _bounds(bounds),
        _answer_by(trial_start + std::chrono::milliseconds(bounds.answer_ms)),
        _last_look(Clock::now()) {}

  // Waits until the connection is ready for events; false at the bound.
  bool WaitReady(short events) {
    for (;;) {
      if (!_read) _read = ServerReadAll(_fd);
      const Clock::time_point now = Clock::now();
      const Clock::duration gap = now - _last_look;
      // Across a pause the process ran at most as long as it asked to wait.
      if (!_read) _ran_unread += gap <= kLongestRunningGap ? gap : _asked;
      _last_look = now;
      long long left = CeilMs(_answer_by - now);
      const long long unread_left = CeilMs(std::chrono::milliseconds(_bounds.unread_ms) - _ran_unread);
      const bool held_to_unread = !_read && unread_left < left;
      if (held_to_unread) left = unread_left;
      _bound_ms = held_to_unread ? _bounds.unread_ms : _bounds.answer_ms;
      if (left <= 0) return false;
      const int wait = static_cast<int>(_read ? left : std::min<long long>(left, kUnreadCheckMs));
      _asked = std::chrono::milliseconds(wait);
      pollfd p = {_fd, events, 0};
      const int n = poll(&p, 1, wait);
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return false;
    }
  }

  bool read() const { return _read; }
  // The bound that the wait was held to, as the log tells it.
  int bound_ms() const { return _bound_ms; }

 private:
  const int _fd;
  const TlsTrialBounds _bounds;
  const Clock::time_point _answer_by;
  Clock::time_point _last_look;
  Clock::duration _asked{0};       // the last wait asked for
  Clock::duration _ran_unread{0};  // run time counted until the server read
  bool _read = false;
  int _bound_ms = 0;
};

enum class Outcome { kDone, kFailed, kTimedOut };

// Runs op, an SSL call on the non-blocking connection, until it succeeds,
// fails for good, or the bound passes.
Outcome Drive(SSL* ssl, TrialClock* clock, const std::function<int()>& op) {
  for (;;) {
    const int rc = op();
    if (rc > 0) return Outcome::kDone;
    const int err = SSL_get_error(ssl, rc);
    short events = 0;
    if (err == SSL_ERROR_WANT_READ) events = POLLIN;
    if (err == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    if (events == 0) return Outcome::kFailed;
    if (!clock->WaitReady(events)) return Outcome::kTimedOut;
  }
}

std::string DurationText(int ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// The client of one trial connection.
struct TrialClient {
  int max_version = 0;  // 0: the library's
  std::string groups;   // empty: the library's
};

// How one trial connection went.
struct Attempt {
  bool served = false;
  bool refused_offer = false;  // the server refused what the client offered
  std::string reason;          // when not served
};

// What the client received from the server during a handshake.
struct ServerSaid {
  bool anything = false;
  int fatal_alert = -1;  // its description, when one came
};

// OpenSSL's message callback, for every record and message either way.
void NoteServerSaid(int write_p, int, int content_type, const void* buf, size_t len, SSL*, void* arg) {
  if (write_p != 0) return;
  ServerSaid* said = static_cast<ServerSaid*>(arg);
  said->anything = true;
  const unsigned char* alert = static_cast<const unsigned char*>(buf);
  if (content_type == SSL3_RT_ALERT && len == 2 && alert[0] == SSL3_AL_FATAL) said->fatal_alert = alert[1];
}

// True when the server found nothing to agree on in the client's hello: no
// version, cipher, group or signature algorithm both share, which another
// version may change. OpenSSL's server then says so in an alert; gRPC's
// closes the connection with nothing sent, its alert left unsent. Any other
// failure, such as a signature that does not verify, no version changes.
bool RefusedOffer(const ServerSaid& said) {
  return !said.anything || said.fatal_alert == SSL_AD_HANDSHAKE_FAILURE ||
         said.fatal_alert == SSL_AD_PROTOCOL_VERSION || said.fatal_alert == SSL_AD_INSUFFICIENT_SECURITY;
}

Attempt Failed(const std::string& why) {
  Attempt a;
  a.reason = why;
  return a;
}

// The client's HTTP/2 connection preface and an empty SETTINGS frame.
constexpr char kClientPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\0\0\0\4\0\0\0\0\0";
constexpr int kClientPrefaceSize = sizeof(kClientPreface) - 1;
constexpr unsigned char kSettingsFrame = 4;

Attempt TryConnection(grpc::experimental::ExternalConnectionAcceptor* acceptor, int listener_fd,
                      const TrialClient& client_settings, const TlsTrialBounds& bounds,
                      Clock::time_point trial_start) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
    return Failed(std::string("no trial connection could be made: ") + strerror(errno));
  }
  bl::BlScopedFd client(ends[0]);
  grpc::experimental::ExternalConnectionAcceptor::NewConnectionParameters params;
  params.listener_fd = listener_fd;
  params.fd = ends[1];
  // gRPC owns the server's end from here.
  HandedOutOfSight(ends[1]);
  acceptor->HandleNewConnection(&params);

  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  SslPtr ssl(ctx ? SSL_new(ctx.get()) : nullptr);
  static const unsigned char kH2[] = {2, 'h', '2'};
  if (ssl == nullptr || SSL_set_alpn_protos(ssl.get(), kH2, sizeof(kH2)) != 0 ||
      SSL_set_fd(ssl.get(), client.get()) != 1 ||
      (client_settings.max_version != 0 && SSL_set_max_proto_version(ssl.get(), client_settings.max_version) != 1)) {
    return Failed("no trial TLS client could be made");
  }
  if (!client_settings.groups.empty()) SSL_set1_groups_list(ssl.get(), client_settings.groups.c_str());
  SSL_set_verify(ssl.get(), SSL_VERIFY_NONE, nullptr);
  ServerSaid said;
  SSL_set_msg_callback(ssl.get(), NoteServerSaid);
  SSL_set_msg_callback_arg(ssl.get(), &said);

  TrialClock clock(client.get(), bounds, trial_start);
  SSL* s = ssl.get();
  Outcome outcome = Drive(s, &clock, [s] { return SSL_connect(s); });
  if (outcome == Outcome::kTimedOut) {
    const std::string what = clock.read() ? "is read but not answered" : "gets no answer";
    return Failed("a client's TLS handshake with it " + what + " in " + DurationText(clock.bound_ms()));
  }
  if (outcome == Outcome::kFailed) {
    Attempt a = Failed("a client's TLS handshake with it fails");
    a.refused_offer = RefusedOffer(said);
    return a;
  }
  const unsigned char* chosen = nullptr;
  unsigned int chosen_len = 0;
  SSL_get0_alpn_selected(s, &chosen, &chosen_len);
  if (chosen_len != 2 || memcmp(chosen, "h2", 2) != 0) {
    return Failed("a client's TLS handshake with it agrees on no HTTP/2");
  }
  // The server's SETTINGS frame shows that its side of the handshake
  // completed too, and that HTTP/2 is served behind it.
  outcome = Drive(s, &clock, [s] { return SSL_write(s, kClientPreface, kClientPrefaceSize); });
  unsigned char header[9];
  int got = 0;
  while (outcome == Outcome::kDone && got < static_cast<int>(sizeof(header))) {
    int n = 0;
    outcome = Drive(s, &clock, [&] {
      n = SSL_read(s, header + got, static_cast<int>(sizeof(header)) - got);
      return n;
    });
    if (outcome == Outcome::kDone) got += n;
  }
  if (outcome == Outcome::kTimedOut) {
    return Failed("a client's connection over TLS with it gets no answer in " + DurationText(clock.bound_ms()));
  }
  if (outcome == Outcome::kFailed) return Failed("a client's connection over TLS with it fails");
  if (header[3] != kSettingsFrame) return Failed("it serves no HTTP/2 over TLS");

  // The trial connection is given back before clients come: its end shut,
  // the server closes its own.
  shutdown(client.get(), SHUT_WR);
  char drain[4096];
  for (;;) {
    const ssize_t n = read(client.get(), drain, sizeof(drain));
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    if (n < 0 && errno == EAGAIN && clock.WaitReady(POLLIN)) continue;
    break;
  }
  Attempt a;
  a.served = true;
  return a;
}

// The curve of the first certificate's key, by OpenSSL's name; empty for a
// key on none.
std::string CertificateCurve(const std::string& cert_pem) {
  X509Ptr cert = FirstCertificate(cert_pem);
  EVP_PKEY* key = cert ? X509_get0_pubkey(cert.get()) : nullptr;
  char name[80];
  size_t len = 0;
  if (key == nullptr || EVP_PKEY_get_group_name(key, name, sizeof(name), &len) != 1) return "";
  return std::string(name, len);
}

// OpenSSL's default groups.
constexpr char kDefaultGroups[] = "X25519:P-256:X448:P-521:P-384";

// A TLS 1.2 server signs only with a curve the client named among its
// groups: OpenSSL's default curves, and the certificate's own.
TrialClient Tls12Client(const std::string& cert_pem) {
  TrialClient c;
  c.max_version = TLS1_2_VERSION;
  c.groups = kDefaultGroups;
  const std::string curve = Tls12AddedCurve(cert_pem);
  if (!curve.empty()) c.groups += ":" + curve;
  return c;
}

}  // namespace

std::string Tls12AddedCurve(const std::string& cert_pem) {
  const std::string curve = CertificateCurve(cert_pem);
  if (curve.empty()) return "";
  // One of the defaults already, or none TLS knows, the list is refused.
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  const std::string with_curve = std::string(kDefaultGroups) + ":" + curve;
  const bool added = ctx != nullptr && SSL_CTX_set1_groups_list(ctx.get(), with_curve.c_str()) == 1;
  ERR_clear_error();
  return added ? curve : "";
}

TlsTrial ProveTlsServes(grpc::experimental::ExternalConnectionAcceptor* acceptor, int listener_fd,
                        const std::string& cert_pem, const TlsTrialBounds& bounds, std::string* reason) {
  ERR_clear_error();
  SigpipeBlocked no_sigpipe;
  const Clock::time_point start = Clock::now();
  TlsTrial trial = TlsTrial::kServed;
  Attempt attempt = TryConnection(acceptor, listener_fd, TrialClient(), bounds, start);
  // Only a server that refused what the client offered may take what a TLS
  // 1.2 client offers.
  if (attempt.refused_offer) {
    trial = TlsTrial::kTls12Only;
    attempt = TryConnection(acceptor, listener_fd, Tls12Client(cert_pem), bounds, start);
  }
  // OpenSSL's queue may say more than the log should, and is not left for
  // the next user of the library.
  ERR_clear_error();
  *reason = attempt.reason;
  return attempt.served ? trial : TlsTrial::kRefused;
}

}  // namespace fs
