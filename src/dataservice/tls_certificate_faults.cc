#include "dataservice/tls_certificate_faults.h"

#include <algorithm>
#include <climits>
#include <utility>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "dataservice/tls_handles.h"
#include "dataservice/tls_host_roots.h"
#include "dataservice/tls_texts.h"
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

std::string FaultText(const Reported& r) {
  std::string text = LoggableOpenSslText(X509_verify_cert_error_string(r.error), "an error whose text the log drops");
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

// What one run of OpenSSL's verifier found, and the chain it built, the
// leaf first; the certificates are their owners'. The chain's top came from
// the store when it holds more than the untrusted certificates it used.
struct Verified {
  std::vector<Reported> reported;
  std::vector<X509*> chain;
  size_t untrusted_used = 0;
};

// leaf checked as a client checks a TLS server's certificate, with the
// certificates it sent (untrusted) and the trust of store, at the security
// level given, with the verifier's flags given besides its own.
Verified Verify(X509* leaf, STACK_OF(X509)* untrusted, X509_STORE* store, time_t now, int level,
                unsigned long flags) {
  Verified v;
  X509StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (ctx == nullptr || X509_STORE_CTX_init(ctx.get(), store, leaf, untrusted) != 1 ||
      X509_STORE_CTX_set_default(ctx.get(), "ssl_server") != 1) {
    return v;
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  if (flags != 0) X509_VERIFY_PARAM_set_flags(param, flags);
  X509_VERIFY_PARAM_set_time(param, now);
  X509_VERIFY_PARAM_set_auth_level(param, level);
  X509_STORE_CTX_set_app_data(ctx.get(), &v.reported);
  X509_STORE_CTX_set_verify_cb(ctx.get(), Collect);
  X509_verify_cert(ctx.get());
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
  for (int i = 0; i < sk_X509_num(chain); ++i) v.chain.push_back(sk_X509_value(chain, i));
  v.untrusted_used = static_cast<size_t>(std::max(0, X509_STORE_CTX_get_num_untrusted(ctx.get())));
  return v;
}

// Errors that say the chain found no issuer to go on with.
bool NoIssuer(int error) {
  return error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT || error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
         error == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE;
}

// The chain ends at a certificate of the store, with an issuer for each
// certificate below it: a client that holds that store verifies it so.
bool ReachesTheStore(const Verified& v) {
  if (v.chain.size() <= v.untrusted_used) return false;
  return std::none_of(v.reported.begin(), v.reported.end(), [](const Reported& r) { return NoIssuer(r.error); });
}

// A store of the roots of this host's store that sign a certificate of
// chain, as its clients would verify the chain; null where there are none.
X509StorePtr HostStore(const std::vector<X509Ptr>& chain) {
  const std::vector<X509Ptr> roots = HostRootsFor(chain);
  if (roots.empty()) return nullptr;
  X509StorePtr store(X509_STORE_new());
  if (store == nullptr) return nullptr;
  for (const X509Ptr& root : roots) X509_STORE_add_cert(store.get(), root.get());
  return store;
}

// A name as a log line holds it, one line in OpenSSL's short form.
std::string NameText(const X509_NAME* name) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  constexpr unsigned long kFlags = (XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) | ASN1_STRFLGS_UTF8_CONVERT;
  if (bio == nullptr || X509_NAME_print_ex(bio.get(), name, 0, kFlags) < 0) return "";
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : "";
}

// A key of the type that OpenSSL requires of cert's issuer, one that its
// signature algorithm names. Nothing it signs is checked: the smallest that
// OpenSSL makes, quickly. Null for a type made here never.
PkeyPtr KeyOfIssuerType(X509* cert) {
  int key_type = NID_undef;
  if (OBJ_find_sigid_algs(X509_get_signature_nid(cert), nullptr, &key_type) != 1) return nullptr;
  switch (key_type) {
    case NID_rsaEncryption:
    case NID_rsassaPss:
      return PkeyPtr(EVP_RSA_gen(512));
    case NID_X9_62_id_ecPublicKey:
      return PkeyPtr(EVP_EC_gen("P-256"));
    case NID_ED25519:
      return PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    case NID_ED448:
      return PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED448"));
    case NID_dsa: {
      PkeyCtxPtr make(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
      EVP_PKEY* params = nullptr;
      if (make == nullptr || EVP_PKEY_paramgen_init(make.get()) != 1 ||
          EVP_PKEY_CTX_set_dsa_paramgen_bits(make.get(), 1024) != 1 || EVP_PKEY_paramgen(make.get(), &params) != 1) {
        return nullptr;
      }
      PkeyPtr owned_params(params);
      PkeyCtxPtr gen(EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr));
      EVP_PKEY* key = nullptr;
      if (gen == nullptr || EVP_PKEY_keygen_init(gen.get()) != 1 || EVP_PKEY_keygen(gen.get(), &key) != 1) return nullptr;
      return PkeyPtr(key);
    }
    default:
      return nullptr;
  }
}

bool AddExtension(X509* cert, int nid, const char* value) {
  X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, nullptr, nid, value));
  return ext != nullptr && X509_add_ext(cert, ext.get(), -1) == 1;
}

// A trust anchor for the issuer that top names, as a client's own root
// would be: the name, key identifier and, where top's identifier names
// them, issuer and serial number top asks of it, a CA's extensions, valid
// at now, and a key of the type top's signature needs. Its key is not the
// one that signed top: top's signature fails, and only that. Null when
// none can be made.
X509Ptr AnchorAbove(X509* top, time_t now) {
  PkeyPtr key = KeyOfIssuerType(top);
  X509Ptr anchor(X509_new());
  if (key == nullptr || anchor == nullptr) return nullptr;
  X509* a = anchor.get();
  const X509_NAME* name = X509_get_issuer_name(top);
  const X509_NAME* issuer = name;
  if (const GENERAL_NAMES* names = X509_get0_authority_issuer(top)) {
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
      const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
      if (n->type == GEN_DIRNAME) {
        issuer = n->d.directoryName;
        break;
      }
    }
  }
  const ASN1_INTEGER* serial = X509_get0_authority_serial(top);
  const ASN1_OCTET_STRING* key_id = X509_get0_authority_key_id(top);
  constexpr long kDay = 24 * 60 * 60;
  time_t at = now;
  bool made = X509_set_version(a, X509_VERSION_3) == 1 && X509_set_subject_name(a, name) == 1 &&
              X509_set_issuer_name(a, issuer) == 1 &&
              (serial != nullptr ? X509_set_serialNumber(a, const_cast<ASN1_INTEGER*>(serial)) == 1
                                 : ASN1_INTEGER_set(X509_get_serialNumber(a), 1) == 1) &&
              X509_time_adj_ex(X509_getm_notBefore(a), 0, -kDay, &at) != nullptr &&
              X509_time_adj_ex(X509_getm_notAfter(a), 0, kDay, &at) != nullptr && X509_set_pubkey(a, key.get()) == 1 &&
              AddExtension(a, NID_basic_constraints, "critical,CA:TRUE") &&
              AddExtension(a, NID_key_usage, "critical,keyCertSign");
  if (made && key_id != nullptr) {
    made = X509_add1_ext_i2d(a, NID_subject_key_identifier, const_cast<ASN1_OCTET_STRING*>(key_id), 0,
                             X509V3_ADD_DEFAULT) == 1;
  }
  // Edwards keys sign with no separate digest.
  const EVP_MD* md = EVP_PKEY_is_a(key.get(), "ED25519") || EVP_PKEY_is_a(key.get(), "ED448") ? nullptr : EVP_sha256();
  if (!made || X509_sign(a, key.get(), md) <= 0) return nullptr;
  return anchor;
}

// Errors that are the trust itself, which this check leaves out: no issuer
// at hand, or the made-up anchor's.
bool OfTheTrust(const Reported& r, int anchor_depth) {
  if (NoIssuer(r.error)) return true;
  if (r.error == X509_V_ERR_CERT_SIGNATURE_FAILURE && r.depth == anchor_depth - 1) return true;
  return r.depth >= anchor_depth;
}

}  // namespace

TlsCertificateFaults FindTlsCertificateFaults(const std::string& cert_pem, time_t now) {
  TlsCertificateFaults found;
  const std::vector<X509Ptr> chain = CertificateChain(cert_pem);
  X509StorePtr store(X509_STORE_new());
  X509StackPtr untrusted(sk_X509_new_null());
  if (chain.empty() || store == nullptr || untrusted == nullptr) {
    ERR_clear_error();
    return found;
  }
  X509* leaf = chain.front().get();
  const int level = DefaultClientSecurityLevel();
  Verified verified;
  int anchor_depth = INT_MAX;
  if (X509_self_signed(leaf, 0) == 1) {
    // Only a client that holds this very certificate takes it, and then as
    // the lone anchor of the chain.
    X509_STORE_add_cert(store.get(), leaf);
    verified = Verify(leaf, untrusted.get(), store.get(), now, level, X509_V_FLAG_PARTIAL_CHAIN);
  } else {
    // A self-signed certificate after the first is a copy of a root, which
    // a client replaces by its own.
    for (size_t i = 1; i < chain.size(); ++i) {
      if (X509_self_signed(chain[i].get(), 0) != 1) sk_X509_push(untrusted.get(), chain[i].get());
    }
    // This host's clients look in the store first, so a chain that meets a
    // root of it ends there, whatever the file holds above.
    X509StorePtr host = HostStore(chain);
    if (host != nullptr) verified = Verify(leaf, untrusted.get(), host.get(), now, level, 0);
    if (host == nullptr || !ReachesTheStore(verified)) {
      // Every certificate of the file is checked as one below the anchor: a
      // first run finds the top of the chain that the file gives, which the
      // anchor then issues. The anchor names the issuer of that top, which
      // need not be self-issued.
      const Verified built = Verify(leaf, untrusted.get(), store.get(), now, level, X509_V_FLAG_PARTIAL_CHAIN);
      X509Ptr anchor = built.chain.empty() ? nullptr : AnchorAbove(built.chain.back(), now);
      if (anchor != nullptr) X509_STORE_add_cert(store.get(), anchor.get());
      verified = Verify(leaf, untrusted.get(), store.get(), now, level, X509_V_FLAG_PARTIAL_CHAIN);
      if (anchor != nullptr && !verified.chain.empty() && verified.chain.back() == anchor.get()) {
        anchor_depth = static_cast<int>(verified.chain.size()) - 1;
        const std::string name = NameText(X509_get_subject_name(anchor.get()));
        found.root = name.empty() || bl::BlLogManager::Instance().FilterLog(name)
                         ? "the issuer its highest certificate names"
                         : name;
      }
    }
  }
  for (const Reported& r : verified.reported) {
    if (OfTheTrust(r, anchor_depth)) continue;
    std::string text = FaultText(r);
    if (std::find(found.errors.begin(), found.errors.end(), text) == found.errors.end()) {
      found.errors.push_back(std::move(text));
    }
  }
  ERR_clear_error();
  return found;
}

}  // namespace fs
