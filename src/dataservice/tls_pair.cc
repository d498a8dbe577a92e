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

// The pair put into ctx the way gRPC puts it into each of its server's,
// call for call: the first certificate, in the trusted form too, each
// certificate after it, the key, and the two checked together. gRPC adds
// the later certificates unchecked; the handshake checks each of them
// before it sends it, as adding it to the chain does, and fails with
// OpenSSL's reason. Where OpenSSL refuses, gRPC has no credentials to serve
// with and never reads a connection, or no client is ever served: false,
// with OpenSSL's first reason left in its queue.
bool OpenSslTakes(SSL_CTX* ctx, const std::vector<X509Ptr>& chain, EVP_PKEY* key) {
  if (SSL_CTX_use_certificate(ctx, chain.front().get()) != 1) return false;
  for (size_t i = 1; i < chain.size(); ++i) {
    // The context takes a reference of its own.
    X509_up_ref(chain[i].get());
    if (SSL_CTX_add_extra_chain_cert(ctx, chain[i].get()) != 1) {
      X509_free(chain[i].get());
      return false;
    }
  }
  if (SSL_CTX_use_PrivateKey(ctx, key) != 1 || SSL_CTX_check_private_key(ctx) != 1) return false;
  for (size_t i = 1; i < chain.size(); ++i) {
    if (SSL_CTX_add1_chain_cert(ctx, chain[i].get()) != 1) return false;
  }
  return true;
}

// Why OpenSSL refuses the pair: the first reason it queued, and the
// security level where a lower one would take the pair, since only then is
// the level the reason.
std::string OpenSslRefusal(SSL_CTX* ctx, const std::vector<X509Ptr>& chain, EVP_PKEY* key) {
  const char* why = ERR_reason_error_string(ERR_peek_error());
  std::string said = "OpenSSL refuses it";
  SslCtxPtr lowest(SSL_CTX_new(TLS_method()));
  if (lowest != nullptr) {
    SSL_CTX_set_security_level(lowest.get(), 0);
    if (OpenSslTakes(lowest.get(), chain, key)) {
      said += " at its default security level (" + std::to_string(SSL_CTX_get_security_level(ctx)) + ")";
    }
  }
  return said + ": " +
         LoggableOpenSslText(why != nullptr ? why : "no reason given", "a reason whose text the log drops");
}

// Where gRPC cannot serve with the pair, or the handshake never completes
// for OpenSSL's own checks, false with why. gRPC also keeps the names of
// the first certificate that reads outside the trusted form.
bool LoadsAsGrpcDoes(const std::string& cert_pem, EVP_PKEY* key, std::string* reason) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_method()));
  const std::vector<X509Ptr> chain = CertificateChain(cert_pem);
  if (ctx == nullptr || chain.empty()) return Refuse("no TLS context could be made for it", reason);
  if (!OpenSslTakes(ctx.get(), chain, key)) return Refuse(OpenSslRefusal(ctx.get(), chain, key), reason);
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
