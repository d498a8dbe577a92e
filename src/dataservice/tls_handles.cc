#include "dataservice/tls_handles.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>
#include <utility>

namespace fs {

BioPtr MemoryBio(const std::string& pem) {
  if (pem.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  return BioPtr(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

X509Ptr FirstCertificate(const std::string& cert_pem) {
  BioPtr bio = MemoryBio(cert_pem);
  return X509Ptr(bio ? PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

std::vector<X509Ptr> CertificateChain(const std::string& cert_pem) {
  std::vector<X509Ptr> chain;
  BioPtr bio = MemoryBio(cert_pem);
  X509Ptr cert(bio ? PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  while (cert != nullptr) {
    chain.push_back(std::move(cert));
    cert.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  }
  // The end of the text is a failure to read too.
  ERR_clear_error();
  return chain;
}

}  // namespace fs
