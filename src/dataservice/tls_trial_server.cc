#include "dataservice/tls_trial_server.h"

#include <chrono>

namespace fs {

TlsTrialServer::TlsTrialServer(const std::function<void(grpc::ServerBuilder*)>& add_arguments,
                               const std::shared_ptr<grpc::ServerCredentials>& creds, int handshake_ms) {
  grpc::ServerBuilder builder;
  add_arguments(&builder);
  builder.AddChannelArgument(GRPC_ARG_SERVER_HANDSHAKE_TIMEOUT_MS, handshake_ms);
  _connections = builder.experimental().AddExternalConnectionAcceptor(
      grpc::ServerBuilder::experimental_type::ExternalConnectionType::FROM_FD, creds);
  builder.RegisterService(&_service);
  _server = builder.BuildAndStart();
}

TlsTrialServer::~TlsTrialServer() {
  if (_server == nullptr) return;
  // Nothing is waited for: no call runs here, and a handshake still under
  // way is the trial's own, given up.
  _server->Shutdown(std::chrono::system_clock::now());
  _server.reset();
}

}  // namespace fs
