#include "dataservice/tls_pair.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

namespace fs {

namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// OpenSSL's own answer to a passphrase prompt reads the terminal; a daemon
// must not wait there. Notes that a passphrase was wanted and offers the
// empty one, which is all gRPC tries.
int NoPassphrase(char*, int, int, void* asked) {
  *static_cast<bool*>(asked) = true;
  return 0;
}

BioPtr MemoryBio(const std::string& pem) {
  if (pem.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  return BioPtr(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

// The pair is refused for why; OpenSSL's queue, which may say more than
// the log should, is emptied.
bool Refuse(const char* why, std::string* reason) {
  *reason = why;
  ERR_clear_error();
  return false;
}

}  // namespace

bool CheckTlsPair(const std::string& cert_pem, const std::string& key_pem, std::string* reason) {
  ERR_clear_error();
  // Only the first certificate decides, as for gRPC, which ends the chain
  // at the first one it cannot read.
  BioPtr cert_bio = MemoryBio(cert_pem);
  X509Ptr cert(cert_bio ? PEM_read_bio_X509_AUX(cert_bio.get(), nullptr, nullptr, nullptr) : nullptr);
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
  reason->clear();
  return true;
}

}  // namespace fs
