// FindTlsCertificateFaults asks OpenSSL's verifier what it finds wrong with
// the certificate chain a server serves, checked as a client checks a TLS
// server's (the "ssl_server" settings, at the security level of OpenSSL's
// default client) with the host name left out. A client on this host looks
// in its trust store first (OpenSSL's default paths, SSL_CERT_FILE and
// SSL_CERT_DIR honoured): a chain that reaches a root there, one whose key
// signs it, is verified to that root with the file's own certificates, as
// a client elsewhere that holds the root alone verifies it; the store's
// intermediates are this host's alone. Any other client trusts a root of
// its own: it takes no certificate of the file as an anchor, a self-signed
// one there being a copy it replaces by its own, and checks every other as
// one below its root, the file's highest too; only the trust in that root
// is left out, and what is found is true of the clients whose root it is. A
// self-signed first certificate only a client holding that very one takes,
// as the lone anchor. Dates that do not hold, a usage that leaves out
// serving TLS, a critical extension OpenSSL does not know, a weak key or
// digest in the chain: clients that verify the chain with OpenSSL refuse
// it. Clients that verify nothing are served all the same, so start-up goes
// on with such a pair and says so. A store that cannot be read, or a FIFO
// in it, holds up nothing: the chain meets no root there.
//
// Thread-safety: stateless; safe from any thread.
#ifndef TREMLOW_DATASERVICE_TLS_CERTIFICATE_FAULTS_H_
#define TREMLOW_DATASERVICE_TLS_CERTIFICATE_FAULTS_H_

#include <time.h>

#include <string>
#include <vector>

namespace fs {

struct TlsCertificateFaults {
  // Every error OpenSSL reports, in the order reported, each once, as
  // OpenSSL's text with its number and, past the first certificate, the
  // depth ("certificate has expired (error 10 at depth 1)"). A text that
  // holds one of the log's filter words is reworded so that the log keeps
  // it.
  std::vector<std::string> errors;
  // The root the chain was verified below when it reaches none of this
  // host's store: the name that the file's highest certificate gives its
  // issuer ("CN = Example Root"), or what it is when the log would drop
  // the name. Empty when the chain ends at a root of the store or at the
  // file's own self-signed first certificate, or no root could be made.
  std::string root;
};

// The faults of the chain of cert_pem, as gRPC reads and serves it, at time
// now. No errors when OpenSSL finds nothing or the text opens with no
// certificate.
TlsCertificateFaults FindTlsCertificateFaults(const std::string& cert_pem, time_t now);

}  // namespace fs

#endif  // TREMLOW_DATASERVICE_TLS_CERTIFICATE_FAULTS_H_
