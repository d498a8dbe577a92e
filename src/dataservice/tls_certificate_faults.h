// TlsCertificateFaults asks OpenSSL's verifier what it finds wrong with the
// certificate chain a server serves, checked as a client checks a TLS
// server's (the "ssl_server" settings, at the security level of OpenSSL's
// default client) with only the trust in a root and the host name left out.
// A client trusts roots of its own: it takes no certificate of the file as
// an anchor, a self-signed one there being a copy it replaces by its own,
// and checks every other as one below its root, the file's highest too. A
// self-signed first certificate only a client holding that very one takes,
// as the lone anchor. Dates that do not hold, a usage that leaves out
// serving TLS, a critical extension OpenSSL does not know, a weak key or
// digest in the chain: clients that verify the chain with OpenSSL refuse it
// whatever they trust. Clients that verify nothing are served all the same,
// so start-up goes on with such a pair and says so.
//
// Thread-safety: stateless; safe from any thread.
#ifndef TREMLOW_DATASERVICE_TLS_CERTIFICATE_FAULTS_H_
#define TREMLOW_DATASERVICE_TLS_CERTIFICATE_FAULTS_H_

#include <time.h>

#include <string>
#include <vector>

namespace fs {

// Every error OpenSSL reports for the chain of cert_pem, as gRPC reads and
// serves it, at time now: in the order reported, each once, as OpenSSL's
// text with its number and, past the first certificate, the depth
// ("certificate has expired (error 10 at depth 1)"). A text that holds one
// of the log's filter words is reworded so that the log keeps it. Empty
// when OpenSSL finds nothing or the text opens with no certificate.
std::vector<std::string> TlsCertificateFaults(const std::string& cert_pem, time_t now);

}  // namespace fs

#endif  // TREMLOW_DATASERVICE_TLS_CERTIFICATE_FAULTS_H_
