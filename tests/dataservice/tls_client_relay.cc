#include "dataservice/tls_client_relay.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include <grpcpp/create_channel_posix.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "support/test_bounded.h"

namespace fs_test {

namespace {

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string OpenSslError(const char* what) {
  char text[256];
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return what;
  ERR_error_string_n(e, text, sizeof(text));
  return std::string(what) + ": " + text;
}

}  // namespace

TlsClientRelay::~TlsClientRelay() {
  _stop.store(true);
  if (_thread.joinable()) _thread.join();
  if (_relay_fd >= 0) close(_relay_fd);
  if (_plain_fd >= 0) close(_plain_fd);
}

bool TlsClientRelay::Open(int port, const TlsClientSettings& settings, std::string* error) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    *error = std::string("socketpair: ") + strerror(errno);
    return false;
  }
  _plain_fd = ends[0];
  _relay_fd = ends[1];
  std::promise<bool> connected;
  std::future<bool> done = connected.get_future();
  _thread = std::thread([this, port, settings, error, &connected] {
    // OpenSSL writes with write(): a server that hung up must give EPIPE,
    // not end the test process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = ctx != nullptr ? SSL_new(ctx) : nullptr;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = false;
    if (ssl == nullptr || fd < 0) {
      *error = "no TLS client could be made";
    } else {
      static const unsigned char kH2[] = {2, 'h', '2'};
      SSL_set_alpn_protos(ssl, kH2, sizeof(kH2));
      SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
      if (settings.min_version != 0) SSL_set_min_proto_version(ssl, settings.min_version);
      if (settings.max_version != 0) SSL_set_max_proto_version(ssl, settings.max_version);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<uint16_t>(port));
      // A server that never answers fails the handshake; a slow one does
      // not.
      const timeval limit = {static_cast<time_t>(kHangBound.count()), 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
      if (!settings.groups.empty() && SSL_set1_groups_list(ssl, settings.groups.c_str()) != 1) {
        *error = OpenSslError("groups refused");
      } else if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        *error = std::string("connect: ") + strerror(errno);
      } else if (SSL_set_fd(ssl, fd) != 1 || SSL_connect(ssl) != 1) {
        *error = OpenSslError("handshake failed");
      } else {
        _version = SSL_get_version(ssl);
        const unsigned char* chosen = nullptr;
        unsigned int chosen_len = 0;
        SSL_get0_alpn_selected(ssl, &chosen, &chosen_len);
        _h2 = chosen_len == 2 && memcmp(chosen, "h2", 2) == 0;
        ok = true;
      }
    }
    connected.set_value(ok);
    if (ok) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      Relay(ssl, fd);
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    if (fd >= 0) close(fd);
  });
  return done.get();
}

std::shared_ptr<grpc::Channel> TlsClientRelay::Channel() {
  const int fd = _plain_fd;
  _plain_fd = -1;
  return grpc::CreateInsecureChannelFromFd("tls-relay", fd);
}

void TlsClientRelay::Relay(SSL* ssl, int tls_fd) {
  char buf[16384];
  while (!_stop.load()) {
    pollfd p[2] = {{tls_fd, POLLIN, 0}, {_relay_fd, POLLIN, 0}};
    if (poll(p, 2, 50) < 0 && errno != EINTR) return;
    // Server to channel: all that OpenSSL holds, not only what poll saw.
    for (;;) {
      const int n = SSL_read(ssl, buf, sizeof(buf));
      if (n > 0) {
        if (!SendAll(_relay_fd, buf, static_cast<size_t>(n))) return;
        continue;
      }
      const int err = SSL_get_error(ssl, n);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) break;
      return;
    }
    if ((p[1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    // Channel to server; a write OpenSSL could not finish is retried with
    // the same bytes.
    const ssize_t n = read(_relay_fd, buf, sizeof(buf));
    if (n <= 0) return;
    for (int off = 0; off < n;) {
      const int w = SSL_write(ssl, buf + off, static_cast<int>(n) - off);
      if (w > 0) {
        off += w;
        continue;
      }
      const int err = SSL_get_error(ssl, w);
      if ((err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) || _stop.load()) return;
      pollfd q = {tls_fd, static_cast<short>(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
      poll(&q, 1, 50);
    }
  }
}

}  // namespace fs_test
