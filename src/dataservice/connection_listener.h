// ConnectionListener listens on the server's address itself and hands every
// connection it accepts to gRPC through an external connection acceptor.
//
// gRPC's own listener stops watching its port for good after an accept that
// fails for want of descriptors, and the process then serves no new client
// while it lives. This one waits, with a growing pause, and accepts again, so
// the service comes back by itself once descriptors are free; connections
// that arrived meanwhile wait in the kernel's queue. Any other failure that
// is not one connection's is waited out the same way.
//
// Every accepted connection has the kernel's keep-alive on: it finds a peer
// that vanished without a word, a connection with calls or without, while a
// live peer's kernel answers for it however seldom its code reads. Two
// choices follow, as a web server makes them:
// - a peer that takes none of the data sent to it for 60 s (its receive
//   window shut, as a stopped process's) loses its connection: a send
//   timeout;
// - a peer whose process is stopped while its host still answers, with no
//   data waiting for it, keeps its calls until their deadlines, and its
//   connection while its host answers: no pings are sent, which keeps the
//   idle connections of clients that read them only now and then.
//
// Thread-safety: Listen, Start and Shutdown are called by one thread, in
// that order; the accepting runs on the listener's own thread ("tl-listen").
#ifndef TREMLOW_DATASERVICE_CONNECTION_LISTENER_H_
#define TREMLOW_DATASERVICE_CONNECTION_LISTENER_H_

#include <string>
#include <thread>
#include <vector>

#include <grpcpp/server_builder.h>

namespace fs {

class ConnectionListener {
 public:
  // A connection silent this long is probed, then again at each interval;
  // kKeepAliveProbes probes left unanswered end it.
  static constexpr int kKeepAliveIdleS = 30;
  static constexpr int kKeepAliveIntervalS = 10;
  static constexpr int kKeepAliveProbes = 3;
  // A connection whose sent data stays unacknowledged, or untaken behind a
  // shut receive window, this long ends: its peer vanished or takes
  // nothing. The kernel also ends a probed connection that heard nothing
  // for this long, whatever the count of probes: it is the time the probes
  // take, so that one lost probe ends no live connection.
  static constexpr int kUnackedTimeoutMs = (kKeepAliveIdleS + kKeepAliveIntervalS * kKeepAliveProbes) * 1000;

  ConnectionListener() = default;
  // Shutdown.
  ~ConnectionListener();
  ConnectionListener(const ConnectionListener&) = delete;
  ConnectionListener& operator=(const ConnectionListener&) = delete;

  // Binds and listens on what host names, as gRPC would read "host:port":
  // a bracketed or dotted address, or a name and every address it resolves
  // to; an IPv4-mapped address as the IPv4 address it stands for; a
  // wildcard listens on both families where the host has IPv6; an empty
  // host is refused. The backlog is the kernel's somaxconn. Never
  // shares a port another socket listens on. False with *error when nothing
  // could be bound.
  bool Listen(const std::string& host, int port, std::string* error);

  // The first listening socket; -1 before Listen succeeded.
  int listening_fd() const { return _fds.empty() ? -1 : _fds[0]; }

  // From now on every accepted connection goes to acceptor, which must be
  // the started server's and outlive Shutdown.
  bool Start(grpc::experimental::ExternalConnectionAcceptor* acceptor, std::string* error);

  // Stops accepting and closes the listening sockets; before the server's
  // Shutdown, which would leave a handed connection unserved.
  void Shutdown();

 private:
  void Main();
  // Accepts what is queued on fd: 0, or the errno of a failure that is not
  // one connection's (descriptors or memory short, accepting denied) and
  // stopped it.
  int AcceptAll(int fd);

  std::vector<int> _fds;    // listening sockets
  int _wake[2] = {-1, -1};  // written once by Shutdown
  grpc::experimental::ExternalConnectionAcceptor* _acceptor = nullptr;
  std::thread _thread;
};

}  // namespace fs

#endif  // TREMLOW_DATASERVICE_CONNECTION_LISTENER_H_
