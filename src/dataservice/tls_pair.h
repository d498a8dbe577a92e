// CheckTlsPair tells whether a certificate chain and a private key, as PEM
// texts, can serve TLS together. gRPC finds out only when a client's
// handshake comes, and then refuses every client while the process looks
// alive; checked at start-up, a bad pair ends it instead. gRPC tells only
// in its own log why OpenSSL refused it the pair (a key or digest below the
// security level), and OpenSSL refuses some only in the handshake, when it
// checks each certificate it sends: loaded here as gRPC loads it and
// checked as the handshake checks it, the refusal and its reason come
// before any server starts.
//
// Thread-safety: stateless; safe from any thread.
#ifndef TREMLOW_DATASERVICE_TLS_PAIR_H_
#define TREMLOW_DATASERVICE_TLS_PAIR_H_

#include <string>

namespace fs {

// True when cert_pem opens with a certificate and key_pem holds its
// private key, in the forms gRPC reads (RSA, EC, PKCS#8), and OpenSSL takes
// them into a TLS context as gRPC puts them there, and would send each
// certificate of the chain, at OpenSSL's default security level. A key
// behind a passphrase is refused without asking for it. Otherwise false,
// with *reason saying what is wrong in words the log does not drop (none of
// its filter words: an OpenSSL text in it is reworded), naming the security
// level only where a lower one would take the pair.
bool CheckTlsPair(const std::string& cert_pem, const std::string& key_pem, std::string* reason);

}  // namespace fs

#endif  // TREMLOW_DATASERVICE_TLS_PAIR_H_
