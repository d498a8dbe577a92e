// ProveTlsServes proves that the server's TLS credentials serve a client,
// by serving one: it hands one end of a socket pair to the server's
// connection acceptor, as a connection from outside would come, and on the
// other end completes the handshake of a client with OpenSSL's default
// settings, offering HTTP/2 ("h2") and checking no certificate.
//
// A pair that reads well may still be one that gRPC or OpenSSL will not
// serve with (a certificate form it does not take, a key below the security
// level, a key type no cipher suite signs with). gRPC tells only in its own
// log, refuses every client and may even leave their connections open, while
// the process looks alive; proven before any client is handed on, such
// credentials end start-up instead.
//
// Thread-safety: call from one thread, after the server started and before
// clients' connections are handed to the same acceptor.
#ifndef TREMLOW_DATASERVICE_TLS_PROBE_H_
#define TREMLOW_DATASERVICE_TLS_PROBE_H_

#include <string>

#include <grpcpp/server_builder.h>

namespace fs {

// How long the proving client waits for the handshake: a local one takes
// milliseconds, and credentials gRPC could not take are never answered.
constexpr int kTlsProbeTimeoutMs = 10 * 1000;

// True when the handshake completed with "h2" chosen and the server's
// HTTP/2 SETTINGS came back over it. Otherwise false, with
// *reason in words the log does not drop (none of its filter words, and no
// OpenSSL text that might hold one). listener_fd is the listening socket
// the connection is said to come from.
bool ProveTlsServes(grpc::experimental::ExternalConnectionAcceptor* acceptor, int listener_fd,
                    int timeout_ms, std::string* reason);

}  // namespace fs

#endif  // TREMLOW_DATASERVICE_TLS_PROBE_H_
