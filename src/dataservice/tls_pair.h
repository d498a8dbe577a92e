// CheckTlsPair tells whether a certificate chain and a private key, as PEM
// texts, can serve TLS together. gRPC finds out only when a client's
// handshake comes, and then refuses every client while the process looks
// alive; checked at start-up, a bad pair ends it instead.
//
// Thread-safety: stateless; safe from any thread.
#ifndef TREMLOW_DATASERVICE_TLS_PAIR_H_
#define TREMLOW_DATASERVICE_TLS_PAIR_H_

#include <string>

namespace fs {

// True when cert_pem opens with a certificate and key_pem holds its
// private key, in the forms gRPC reads (RSA, EC, PKCS#8). A key behind a
// passphrase is refused without asking for it. Otherwise false, with
// *reason saying what is wrong in words the log does not drop (none of its
// filter words, and no OpenSSL text that might hold one).
bool CheckTlsPair(const std::string& cert_pem, const std::string& key_pem, std::string* reason);

}  // namespace fs

#endif  // TREMLOW_DATASERVICE_TLS_PAIR_H_
