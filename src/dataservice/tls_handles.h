// Owners of the OpenSSL objects the TLS checks use, and the one reading of
// a certificate chain that they share, gRPC's: the first certificate, the
// one a server serves and the only one without which the chain ends, then
// those that follow it up to the first that does not read.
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
#include <vector>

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
struct X509StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct X509StoreCtxFree {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
// Frees the stack alone: its certificates have owners of their own.
struct X509StackFree {
  void operator()(STACK_OF(X509)* s) const { sk_X509_free(s); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct X509ExtensionFree {
  void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};
using SslPtr = std::unique_ptr<SSL, SslFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using X509ExtensionPtr = std::unique_ptr<X509_EXTENSION, X509ExtensionFree>;
using X509StorePtr = std::unique_ptr<X509_STORE, X509StoreFree>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, X509StoreCtxFree>;
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;

// A read-only BIO over pem; null when it is too large for one.
BioPtr MemoryBio(const std::string& pem);

// The first certificate of a PEM text, in the trusted form too; null when
// the text does not open with one. What OpenSSL queued on failure stays for
// the caller to clear.
X509Ptr FirstCertificate(const std::string& cert_pem);

// The chain of a PEM text as gRPC serves it: FirstCertificate, then each
// certificate after it up to the first that does not read; empty when the
// text does not open with one. OpenSSL's queue is left empty.
std::vector<X509Ptr> CertificateChain(const std::string& cert_pem);

}  // namespace fs

#endif  // TREMLOW_DATASERVICE_TLS_HANDLES_H_
