// ProveTlsServes proves that the server's TLS credentials serve a client,
// by serving one: it hands one end of a socket pair to the server's
// connection acceptor, as a connection from outside would come, and on the
// other end completes the handshake of a client with OpenSSL's default
// settings, offering HTTP/2 ("h2") and checking no certificate. Where the
// server refuses what that client offers (no version, cipher, group or
// signature algorithm they share), a client limited to TLS 1.2 that adds
// the certificate's curve to OpenSSL's default groups tries again: OpenSSL
// signs with keys on some curves (brainpool, secp256k1, P-224) in TLS 1.2
// only, and only for a client that offers the curve. A handshake that
// failed for another reason, such as a signature that does not verify, is
// not tried again: no version changes it.
//
// A pair that gRPC takes may still be one that OpenSSL will not serve with
// (a key type no cipher suite signs with, a CA in the chain below the
// security level). gRPC tells only in its own log, refuses every client and
// may even leave their connections open, while the process looks alive;
// proven before any client is handed on, such credentials end start-up
// instead.
//
// Thread-safety: call from one thread, after the server started and before
// clients' connections are handed to the same acceptor.
#ifndef TREMLOW_DATASERVICE_TLS_PROBE_H_
#define TREMLOW_DATASERVICE_TLS_PROBE_H_

#include <string>

#include <grpcpp/server_builder.h>

namespace fs {

// How long the trial is waited for. gRPC never reads a connection for
// credentials it could not take, while one it took is read within
// milliseconds even on a busy machine: a trial connection the server has not
// read from is given up soon. Once read, the server works on the handshake,
// which a busy machine may make slow: a 16384-bit RSA key takes up to ~0.4 s
// of CPU, ~4.5 min at nice 19 beside ten busy loops on its CPU (1/700 of it).
// Both connections of a trial together are held to the long bound, which
// the server's own bound on a handshake must not cut first. The short one
// counts only time in which the process ran: while it is stopped, its
// cgroup frozen or its machine paused, the server cannot read either.
struct TlsTrialBounds {
  int unread_ms = 10 * 1000;      // run from a connection's start, while the server read nothing
  int answer_ms = 5 * 60 * 1000;  // from the trial's start, for every handshake and SETTINGS
};

// What the trial found.
enum class TlsTrial {
  kRefused,    // no client was served
  kTls12Only,  // only a client limited to TLS 1.2 was served
  kServed,     // a client offering TLS 1.3 was served
};

// Served means the handshake completed with "h2" chosen and the server's
// HTTP/2 SETTINGS came back over it. When refused, *reason says why in
// words the log does not drop (none of its filter words, and no OpenSSL
// text that might hold one). listener_fd is the listening socket the
// connection is said to come from; cert_pem is the certificate chain the
// server serves, whose curve a TLS 1.2 client must offer.
TlsTrial ProveTlsServes(grpc::experimental::ExternalConnectionAcceptor* acceptor, int listener_fd,
                        const std::string& cert_pem, const TlsTrialBounds& bounds, std::string* reason);

// The curve that the client limited to TLS 1.2 adds to OpenSSL's default
// groups: that of the key of cert_pem's first certificate, by OpenSSL's name
// ("brainpoolP256r1"); empty when that key is on no curve, on one of the
// defaults, or on one TLS does not know.
std::string Tls12AddedCurve(const std::string& cert_pem);

}  // namespace fs

#endif  // TREMLOW_DATASERVICE_TLS_PROBE_H_
