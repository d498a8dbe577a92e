#include "dataservice/tls_pair.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "dataservice/tls_handles.h"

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
  reason->clear();
  return true;
}

}  // namespace fs
