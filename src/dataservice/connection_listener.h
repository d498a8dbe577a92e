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
  // A connection whose sent data stays unacknowledged this long ends: the
  // peer is gone. The same as gRPC's own listener gives its connections.
  static constexpr int kUnackedTimeoutMs = 20 * 1000;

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
