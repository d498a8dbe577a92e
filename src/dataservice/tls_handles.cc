#include "dataservice/tls_handles.h"

#include <openssl/pem.h>

#include <climits>

namespace fs {

BioPtr MemoryBio(const std::string& pem) {
  if (pem.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  return BioPtr(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

X509Ptr FirstCertificate(const std::string& cert_pem) {
  BioPtr bio = MemoryBio(cert_pem);
  return X509Ptr(bio ? PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

}  // namespace fs
