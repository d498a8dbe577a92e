#include "dataservice/tls_pair.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "dataservice/tls_handles.h"
#include "dataservice/tls_texts.h"

namespace fs {

namespace {

// OpenSSL's own answer to a passphrase prompt reads the terminal; a daemon
// must not wait there. Notes that a passphrase was wanted and offers the
// empty one, which is all gRPC tries.
int NoPassphrase(char*, int, int, void* asked) {
  *static_cast<bool*>(asked) = true;
  return 0;
}

// The pair is refused for why; OpenSSL's queue, which may say more than
// the log should, is emptied.
bool Refuse(const std::string& why, std::string* reason) {
  *reason = why;
  ERR_clear_error();
  return false;
}

// Why OpenSSL refused the call that failed: the first reason it queued.
std::string OpenSslRefusal(SSL_CTX* ctx) {
  const char* why = ERR_reason_error_string(ERR_peek_error());
  return "OpenSSL refuses it at its default security level (" + std::to_string(SSL_CTX_get_security_level(ctx)) +
         "): " + LoggableOpenSslText(why != nullptr ? why : "no reason given", "a reason whose text the log drops");
}

// The pair put into an SSL_CTX the way gRPC puts it into each of its
// server's, call for call: the first certificate, in the trusted form too,
// each certificate after it, the key, the two checked together, and the
// first certificate that reads outside the trusted form, whose names gRPC
// keeps. Where OpenSSL refuses, gRPC has no credentials to serve with and
// never reads a connection.
bool LoadsAsGrpcDoes(const std::string& cert_pem, EVP_PKEY* key, std::string* reason) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_method()));
  const std::vector<X509Ptr> chain = CertificateChain(cert_pem);
  if (ctx == nullptr || chain.empty()) return Refuse("no TLS context could be made for it", reason);
  if (SSL_CTX_use_certificate(ctx.get(), chain.front().get()) != 1) return Refuse(OpenSslRefusal(ctx.get()), reason);
  for (size_t i = 1; i < chain.size(); ++i) {
    // The context takes a reference of its own.
    X509_up_ref(chain[i].get());
    if (SSL_CTX_add_extra_chain_cert(ctx.get(), chain[i].get()) != 1) {
      X509_free(chain[i].get());
      return Refuse(OpenSslRefusal(ctx.get()), reason);
    }
  }
  if (SSL_CTX_use_PrivateKey(ctx.get(), key) != 1 || SSL_CTX_check_private_key(ctx.get()) != 1) {
    return Refuse(OpenSslRefusal(ctx.get()), reason);
  }
  BioPtr bio = MemoryBio(cert_pem);
  if (bio == nullptr || X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) == nullptr) {
    return Refuse("gRPC reads no certificate of it outside the trusted form", reason);
  }
  return true;
}

}  // namespace

bool CheckTlsPair(const std::string& cert_pem, const std::string& key_pem, std::string* reason) {
  ERR_clear_error();
  // Only the first certificate decides, as for gRPC, which ends the chain
  // at the first one it cannot read.
  X509Ptr cert = FirstCertificate(cert_pem);
  if (cert == nullptr) return Refuse("it does not open with a certificate", reason);

  bool asked = false;
  BioPtr key_bio = MemoryBio(key_pem);
  PkeyPtr key(key_bio ? PEM_read_bio_PrivateKey(key_bio.get(), nullptr, NoPassphrase, &asked) : nullptr);
  if (key == nullptr) {
    return Refuse(asked ? "the private file of its pair is encrypted"
                        : "the private file of its pair can not be read",
                  reason);
  }
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    return Refuse("the private file of its pair does not belong to it", reason);
  }
  if (!LoadsAsGrpcDoes(cert_pem, key.get(), reason)) return false;
  reason->clear();
  return true;
}

}  // namespace fs
