// Owners of the OpenSSL objects the TLS checks use, and the one reading of
// a certificate chain's first certificate that they share: the one a
// server serves, and the only one gRPC reads before a chain it cannot read
// ends.
//
// Thread-safety: stateless; safe from any thread.
#ifndef TREMLOW_DATASERVICE_TLS_HANDLES_H_
#define TREMLOW_DATASERVICE_TLS_HANDLES_H_

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace fs {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

// A read-only BIO over pem; null when it is too large for one.
BioPtr MemoryBio(const std::string& pem);

// The first certificate of a PEM text, in the trusted form too; null when
// the text does not open with one. What OpenSSL queued on failure stays for
// the caller to clear.
X509Ptr FirstCertificate(const std::string& cert_pem);

}  // namespace fs

#endif  // TREMLOW_DATASERVICE_TLS_HANDLES_H_
