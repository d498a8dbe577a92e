#include "dataservice/tls_probe.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/bl_c_handles.h"

namespace fs {

namespace {

using Clock = std::chrono::steady_clock;

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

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

// Waits until fd is ready for events; false at the deadline.
bool WaitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const long long left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p = {fd, events, 0};
    const int n = poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

enum class Outcome { kDone, kFailed, kTimedOut };

// Runs op, an SSL call on the non-blocking fd, until it succeeds, fails for
// good, or the deadline passes.
Outcome Drive(SSL* ssl, int fd, Clock::time_point deadline, const std::function<int()>& op) {
  for (;;) {
    const int rc = op();
    if (rc > 0) return Outcome::kDone;
    const int err = SSL_get_error(ssl, rc);
    short events = 0;
    if (err == SSL_ERROR_WANT_READ) events = POLLIN;
    if (err == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    if (events == 0) return Outcome::kFailed;
    if (!WaitReady(fd, events, deadline)) return Outcome::kTimedOut;
  }
}

// OpenSSL's queue may say more than the log should, and is not left for
// the next user of the library.
bool Refuse(const std::string& why, std::string* reason) {
  *reason = why;
  ERR_clear_error();
  return false;
}

// The client's HTTP/2 connection preface and an empty SETTINGS frame.
constexpr char kClientPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\0\0\0\4\0\0\0\0\0";
constexpr int kClientPrefaceSize = sizeof(kClientPreface) - 1;
constexpr unsigned char kSettingsFrame = 4;

}  // namespace

bool ProveTlsServes(grpc::experimental::ExternalConnectionAcceptor* acceptor, int listener_fd,
                    int timeout_ms, std::string* reason) {
  ERR_clear_error();
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
    return Refuse(std::string("no trial connection could be made: ") + strerror(errno), reason);
  }
  bl::BlScopedFd client(ends[0]);
  grpc::experimental::ExternalConnectionAcceptor::NewConnectionParameters params;
  params.listener_fd = listener_fd;
  params.fd = ends[1];
  // gRPC owns the server's end from here.
  acceptor->HandleNewConnection(&params);

  std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  std::unique_ptr<SSL, SslFree> ssl(ctx ? SSL_new(ctx.get()) : nullptr);
  static const unsigned char kH2[] = {2, 'h', '2'};
  if (ssl == nullptr || SSL_set_alpn_protos(ssl.get(), kH2, sizeof(kH2)) != 0 ||
      SSL_set_fd(ssl.get(), client.get()) != 1) {
    return Refuse("no trial TLS client could be made", reason);
  }
  SSL_set_verify(ssl.get(), SSL_VERIFY_NONE, nullptr);

  SigpipeBlocked no_sigpipe;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  const std::string no_answer =
      "a client's TLS handshake with it gets no answer in " + std::to_string(timeout_ms / 1000) + " s";
  SSL* s = ssl.get();
  Outcome outcome = Drive(s, client.get(), deadline, [s] { return SSL_connect(s); });
  if (outcome != Outcome::kDone) {
    return Refuse(outcome == Outcome::kTimedOut ? no_answer : "a client's TLS handshake with it fails", reason);
  }
  const unsigned char* chosen = nullptr;
  unsigned int chosen_len = 0;
  SSL_get0_alpn_selected(s, &chosen, &chosen_len);
  if (chosen_len != 2 || memcmp(chosen, "h2", 2) != 0) {
    return Refuse("a client's TLS handshake with it agrees on no HTTP/2", reason);
  }
  // The server's SETTINGS frame shows that its side of the handshake
  // completed too, and that HTTP/2 is served behind it.
  outcome = Drive(s, client.get(), deadline, [s] { return SSL_write(s, kClientPreface, kClientPrefaceSize); });
  unsigned char header[9];
  int got = 0;
  while (outcome == Outcome::kDone && got < static_cast<int>(sizeof(header))) {
    int n = 0;
    outcome = Drive(s, client.get(), deadline, [&] {
      n = SSL_read(s, header + got, static_cast<int>(sizeof(header)) - got);
      return n;
    });
    if (outcome == Outcome::kDone) got += n;
  }
  if (outcome != Outcome::kDone) {
    return Refuse(outcome == Outcome::kTimedOut ? no_answer : "a client's connection over TLS with it fails", reason);
  }
  if (header[3] != kSettingsFrame) return Refuse("it serves no HTTP/2 over TLS", reason);

  // The trial connection is given back before clients come: its end shut,
  // the server closes its own.
  shutdown(client.get(), SHUT_WR);
  char drain[4096];
  for (;;) {
    const ssize_t n = read(client.get(), drain, sizeof(drain));
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    if (n < 0 && errno == EAGAIN && WaitReady(client.get(), POLLIN, deadline)) continue;
    break;
  }
  ERR_clear_error();
  reason->clear();
  return true;
}

}  // namespace fs
