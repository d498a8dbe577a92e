#include "dataservice/tls_certificate_faults.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "dataservice/tls_handles.h"
#include "platform/log/bl_log_manager.h"

namespace fs {

namespace {

struct Reported {
  int error;
  int depth;
};

// Goes on past every error, as a client that prints them all does, so that
// each is reported.
int Collect(int ok, X509_STORE_CTX* ctx) {
  if (ok == 0) {
    static_cast<std::vector<Reported>*>(X509_STORE_CTX_get_app_data(ctx))
        ->push_back({X509_STORE_CTX_get_error(ctx), X509_STORE_CTX_get_error_depth(ctx)});
  }
  return 1;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// OpenSSL's texts name keys, which the log drops: said in other words.
std::string Reworded(std::string text) {
  static const std::pair<const char*, const char*> kWords[] = {
      {"keycertsign", "certificate signing"},
      {"key usage", "usage"},
      {"key identifier", "identifier"},
      {"public key", "public part"},
      {"key", "public part"},
  };
  for (const auto& [from, to] : kWords) {
    const std::string word = from;
    for (size_t at; (at = Lower(text).find(word)) != std::string::npos;) text.replace(at, word.size(), to);
  }
  return bl::BlLogManager::Instance().FilterLog(text) ? "an error whose text the log drops" : text;
}

std::string FaultText(const Reported& r) {
  std::string text = Reworded(X509_verify_cert_error_string(r.error));
  text += " (error " + std::to_string(r.error);
  if (r.depth > 0) text += " at depth " + std::to_string(r.depth);
  return text + ")";
}

// Keys below it are refused by a client that verifies with OpenSSL's
// defaults, as by this host's own.
int DefaultClientSecurityLevel() {
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  return ctx != nullptr ? SSL_CTX_get_security_level(ctx.get()) : 1;
}

}  // namespace

std::vector<std::string> TlsCertificateFaults(const std::string& cert_pem, time_t now) {
  std::vector<std::string> faults;
  const std::vector<X509Ptr> chain = CertificateChain(cert_pem);
  X509StorePtr store(X509_STORE_new());
  X509StackPtr untrusted(sk_X509_new_null());
  X509StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (chain.empty() || store == nullptr || untrusted == nullptr || ctx == nullptr) {
    ERR_clear_error();
    return faults;
  }
  // Every certificate of the file may end the chain, and a partial chain
  // is taken: a root is trusted here whatever a client trusts.
  for (const X509Ptr& cert : chain) {
    X509_STORE_add_cert(store.get(), cert.get());
    sk_X509_push(untrusted.get(), cert.get());
  }
  std::vector<Reported> reported;
  if (X509_STORE_CTX_init(ctx.get(), store.get(), chain.front().get(), untrusted.get()) != 1 ||
      X509_STORE_CTX_set_default(ctx.get(), "ssl_server") != 1) {
    ERR_clear_error();
    return faults;
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  X509_VERIFY_PARAM_set_time(param, now);
  X509_VERIFY_PARAM_set_auth_level(param, DefaultClientSecurityLevel());
  X509_STORE_CTX_set_app_data(ctx.get(), &reported);
  X509_STORE_CTX_set_verify_cb(ctx.get(), Collect);
  X509_verify_cert(ctx.get());
  for (const Reported& r : reported) {
    std::string text = FaultText(r);
    if (std::find(faults.begin(), faults.end(), text) == faults.end()) faults.push_back(std::move(text));
  }
  ERR_clear_error();
  return faults;
}

}  // namespace fs
