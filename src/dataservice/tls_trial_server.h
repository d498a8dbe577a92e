// TlsTrialServer is the gRPC server that start-up's TLS trial is served by,
// and only it: built as the serving server is, with the same credentials'
// options and channel arguments, but with the trial's long bound on a
// server's handshake. A busy machine may make the trial's handshake take
// minutes, and gRPC cuts one at its bound; given to every client, that bound
// would hold each connection that stalls in its handshake as long, so the
// serving server keeps gRPC's own. This server listens on nothing: no
// connection but those handed to connections() ever reaches it, and it
// answers no call. Destroyed, it holds nothing: every connection it had is
// closed and its threads are gone.
//
// Thread-safety: made, used and destroyed on one thread; gRPC serves the
// connections on threads of its own.
#ifndef TREMLOW_DATASERVICE_TLS_TRIAL_SERVER_H_
#define TREMLOW_DATASERVICE_TLS_TRIAL_SERVER_H_

#include <functional>
#include <memory>

#include <grpcpp/grpcpp.h>

#include "dataservice/data.grpc.pb.h"

namespace fs {

class TlsTrialServer {
 public:
  // add_arguments adds the serving server's channel arguments to a builder;
  // creds are made from the serving server's options.
  TlsTrialServer(const std::function<void(grpc::ServerBuilder*)>& add_arguments,
                 const std::shared_ptr<grpc::ServerCredentials>& creds, int handshake_ms);
  ~TlsTrialServer();
  TlsTrialServer(const TlsTrialServer&) = delete;
  TlsTrialServer& operator=(const TlsTrialServer&) = delete;

  // Where the trial hands its connections; null when the server did not
  // start.
  grpc::experimental::ExternalConnectionAcceptor* connections() const {
    return _server != nullptr ? _connections.get() : nullptr;
  }

 private:
  // Calls are answered as unimplemented; the service only gives the server
  // threads that poll its connections.
  data::DataService::Service _service;
  std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor> _connections;
  std::unique_ptr<grpc::Server> _server;
};

}  // namespace fs

#endif  // TREMLOW_DATASERVICE_TLS_TRIAL_SERVER_H_
