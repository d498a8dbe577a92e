// TlsCertificateFaults tells what in a certificate makes every client that
// verifies it refuse it, whatever that client trusts: dates that do not
// hold now, an extended usage that leaves out serving TLS, a critical
// extension that verifiers do not know. Clients that verify nothing are
// served all the same, so start-up goes on with such a pair and says so.
//
// Thread-safety: stateless; safe from any thread.
#ifndef TREMLOW_DATASERVICE_TLS_CERTIFICATE_FAULTS_H_
#define TREMLOW_DATASERVICE_TLS_CERTIFICATE_FAULTS_H_

#include <time.h>

#include <string>
#include <vector>

namespace fs {

// The faults of the first certificate in cert_pem, the one served, at time
// now, each in a few words the log does not drop (none of its filter
// words); empty when it has none or the text opens with no certificate.
std::vector<std::string> TlsCertificateFaults(const std::string& cert_pem, time_t now);

}  // namespace fs

#endif  // TREMLOW_DATASERVICE_TLS_CERTIFICATE_FAULTS_H_
