// TlsCertificateFaults asks OpenSSL's verifier what it finds wrong with the
// certificate chain a server serves, checked as a client checks a TLS
// server's (the "ssl_server" settings, at the security level of OpenSSL's
// default client) with only the trust in a root and the host name left out:
// the chain is built from the file alone and ends at the highest
// certificate it gives. Dates that do not hold, a usage that leaves out
// serving TLS, a critical extension OpenSSL does not know, a weak key in the
// chain: clients that verify the chain with OpenSSL refuse it whatever they
// trust. Clients that verify nothing are served all the same, so start-up
// goes on with such a pair and says so.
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
