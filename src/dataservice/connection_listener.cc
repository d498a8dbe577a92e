#include "dataservice/connection_listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <system_error>

#include "dataservice/fd_handed_to_grpc.h"
#include "platform/bl_c_handles.h"
#include "platform/log/bl_log.h"

namespace fs {

namespace {

// Pause after an accept that found no descriptor, doubled up to the most.
constexpr int kFirstPauseMs = 10;
constexpr int kMostPauseMs = 1000;
// The kernel cuts the backlog to net.core.somaxconn: the operator's setting
// decides how many clients may wait, as it did under gRPC's own listener.
constexpr int kBacklog = INT_MAX;

std::string ErrnoText(int err) { return std::string(strerror(err)); }

// A listening socket on addr, or -1 with *error.
int ListenOn(const sockaddr* addr, socklen_t len, bool dual_stack, std::string* error) {
  int fd = socket(addr->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = ErrnoText(errno);
    return -1;
  }
  const int one = 1;
  const int v6only = dual_stack ? 0 : 1;
  // Reuse of the address lets a restarted server bind while the old one's
  // connections linger; no SO_REUSEPORT, so a listening port is never shared.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 ||
      (addr->sa_family == AF_INET6 &&
       setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof(v6only)) != 0) ||
      bind(fd, addr, len) != 0 || listen(fd, kBacklog) != 0) {
    *error = ErrnoText(errno);
    close(fd);
    return -1;
  }
  return fd;
}

bool IsPendingNetworkError(int err) {
  switch (err) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

}  // namespace

ConnectionListener::~ConnectionListener() { Shutdown(); }

bool ConnectionListener::Listen(const std::string& host, int port, std::string* error) {
  std::string name = host;
  bool bracketed = name.size() >= 2 && name.front() == '[' && name.back() == ']';
  if (bracketed) {
    name = name.substr(1, name.size() - 2);
  } else if (name.find(':') != std::string::npos) {
    // "a:b:port" does not say where the address ends.
    *error = "an IPv6 address must be bracketed";
    return false;
  }
  // No name would mean every interface: a blank setting must not widen who
  // can reach the service.
  if (name.empty()) {
    *error = "no address given";
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | (bracketed ? AI_NUMERICHOST : 0);
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int rc = getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    *error = gai_strerror(rc);
    return false;
  }
  bl::BlAddrInfoPtr list(found);
  std::string last_error;
  for (addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    sockaddr_in mapped{};
    const sockaddr* addr = a->ai_addr;
    socklen_t addr_len = a->ai_addrlen;
    // An IPv4-mapped address stands for its IPv4 address; an IPv6-only
    // socket could not bind it.
    if (a->ai_family == AF_INET6) {
      const sockaddr_in6* six = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      if (IN6_IS_ADDR_V4MAPPED(&six->sin6_addr)) {
        mapped.sin_family = AF_INET;
        mapped.sin_port = six->sin6_port;
        memcpy(&mapped.sin_addr, &six->sin6_addr.s6_addr[12], sizeof(mapped.sin_addr));
        addr = reinterpret_cast<const sockaddr*>(&mapped);
        addr_len = sizeof(mapped);
      }
    }
    bool wildcard = false;
    if (addr->sa_family == AF_INET) {
      wildcard = reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr == htonl(INADDR_ANY);
    } else {
      wildcard = IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr);
    }
    if (wildcard) {
      // Either wildcard takes clients of both families where it can.
      sockaddr_in6 any6{};
      any6.sin6_family = AF_INET6;
      any6.sin6_addr = in6addr_any;
      any6.sin6_port = htons(static_cast<uint16_t>(port));
      int fd = ListenOn(reinterpret_cast<sockaddr*>(&any6), sizeof(any6), true, &last_error);
      if (fd < 0) {
        sockaddr_in any4{};
        any4.sin_family = AF_INET;
        any4.sin_addr.s_addr = htonl(INADDR_ANY);
        any4.sin_port = htons(static_cast<uint16_t>(port));
        fd = ListenOn(reinterpret_cast<sockaddr*>(&any4), sizeof(any4), false, &last_error);
      }
      if (fd >= 0) _fds.push_back(fd);
      break;
    }
    int fd = ListenOn(addr, addr_len, false, &last_error);
    if (fd >= 0) _fds.push_back(fd);
  }
  if (_fds.empty()) {
    *error = last_error.empty() ? "no address to listen on" : last_error;
    return false;
  }
  return true;
}

bool ConnectionListener::Start(grpc::experimental::ExternalConnectionAcceptor* acceptor,
                               std::string* error) {
  if (pipe2(_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = ErrnoText(errno);
    return false;
  }
  _acceptor = acceptor;
  try {
    _thread = std::thread(&ConnectionListener::Main, this);
  } catch (const std::system_error& e) {
    *error = e.what();
    return false;
  }
  return true;
}

void ConnectionListener::Shutdown() {
  if (_thread.joinable()) {
    const char byte = 0;
    while (write(_wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
    _thread.join();
  }
  for (int& fd : _wake) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  for (int fd : _fds) close(fd);
  _fds.clear();
}

void ConnectionListener::Main() {
  pthread_setname_np(pthread_self(), "tl-listen");
  std::vector<pollfd> polled(_fds.size() + 1);
  polled[0] = {_wake[0], POLLIN, 0};
  for (size_t i = 0; i < _fds.size(); ++i) polled[i + 1] = {_fds[i], POLLIN, 0};
  int pause_ms = 0;  // > 0 while accepting fails
  long long waits = 0;
  bool poll_failing = false;
  for (;;) {
    // While failing, only the wake-up is watched: the queued connections keep
    // the listeners readable.
    nfds_t watched = pause_ms > 0 ? 1 : static_cast<nfds_t>(polled.size());
    int n = poll(polled.data(), watched, pause_ms > 0 ? pause_ms : -1);
    if (n < 0) {
      // Out of memory for the poll itself: nothing to wait on but time.
      if (errno != EINTR) {
        if (!poll_failing) BL_TRACE("Error: connection listener poll failed: %s\n", ErrnoText(errno).c_str());
        poll_failing = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(kMostPauseMs));
      }
      continue;
    }
    poll_failing = false;
    if (n > 0 && polled[0].revents != 0) return;
    int failure = 0;
    for (size_t i = 1; i < polled.size(); ++i) {
      if (pause_ms > 0 || polled[i].revents != 0) {
        int err = AcceptAll(polled[i].fd);
        if (err != 0) failure = err;
      }
      polled[i].revents = 0;
    }
    if (failure != 0) {
      if (pause_ms == 0) {
        BL_TRACE("Error: can not accept a connection: %s; trying again after a pause\n",
                 ErrnoText(failure).c_str());
        pause_ms = kFirstPauseMs;
      } else {
        pause_ms = std::min(pause_ms * 2, kMostPauseMs);
      }
      ++waits;
    } else if (pause_ms > 0) {
      BL_TRACE("Info: accepting connections again after %lld waits\n", waits);
      pause_ms = 0;
      waits = 0;
    }
  }
}

int ConnectionListener::AcceptAll(int fd) {
  for (;;) {
    // The descriptor becomes gRPC's, which closes it out of ThreadSanitizer's
    // sight; taken by the plain system call, the tool never tracks it, rather
    // than blaming whoever gets its number next.
    int conn = static_cast<int>(syscall(SYS_accept4, fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (conn < 0) {
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) return 0;
      // A connection that failed before it was taken; the next may not.
      if (IsPendingNetworkError(err)) continue;
      // Descriptors or memory ran out, or accepting is denied: the queue
      // stays readable, so trying again at once would spin.
      return err;
    }
    const int one = 1;
    const int idle_s = kKeepAliveIdleS;
    const int interval_s = kKeepAliveIntervalS;
    const int probes = kKeepAliveProbes;
    const unsigned int unacked_ms = kUnackedTimeoutMs;
    setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // The peer's kernel answers the probes, not its code: a client that reads
    // an idle connection only now and then keeps it.
    setsockopt(conn, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one));
    setsockopt(conn, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof(idle_s));
    setsockopt(conn, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof(interval_s));
    setsockopt(conn, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof(probes));
    // No probe goes out behind data stuck for a peer that vanished; the
    // kernel ends such a connection instead.
    setsockopt(conn, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacked_ms, sizeof(unacked_ms));
    grpc::experimental::ExternalConnectionAcceptor::NewConnectionParameters params;
    params.listener_fd = fd;
    params.fd = conn;
    // gRPC owns the descriptor from here.
    HandedOutOfSight(conn);
    _acceptor->HandleNewConnection(&params);
  }
}

}  // namespace fs
