#include "dataservice/tls_host_roots.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "platform/bl_c_handles.h"

namespace fs {

namespace {

// Larger than any store a host holds; what is larger is not a store.
constexpr off_t kMaxStoreFile = 64 << 20;

// The text of a regular file; empty for anything else. Opened without
// blocking, so that a FIFO nobody writes or a device holds nothing up, and
// checked again once open, as the name may have changed in between.
std::string ReadRegularFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  bl::BlScopedFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxStoreFile) return "";
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd.get(), &text[got], text.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  return text;
}

// What OpenSSL's default paths take from an environment variable when it
// is set, as OpenSSL reads it.
std::string DefaultPath(const char* env, const char* fallback) {
  const char* set = secure_getenv(env);
  return set != nullptr ? set : fallback;
}

// Every certificate of a store file, as OpenSSL's file lookup reads one;
// false when it yields none.
bool AddCertificatesOf(const std::string& text, std::vector<X509Ptr>* certs) {
  if (text.empty()) return false;
  BioPtr bio = MemoryBio(text);
  if (bio == nullptr) return false;
  const size_t before = certs->size();
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr);
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509 == nullptr) continue;
    certs->emplace_back(info->x509);
    info->x509 = nullptr;
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  return certs->size() > before;
}

// The folders of OpenSSL's hashed lookup, in its order.
std::vector<std::string> StoreFolders() {
  const std::string dirs = DefaultPath(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
  std::vector<std::string> folders;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (end > start) folders.push_back(dirs.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

// The certificates that the hashed folders hold under name's hash, as
// OpenSSL's folder lookup numbers them: it stops at the first number that
// is missing or yields no certificate.
void AddCandidatesNamed(const X509_NAME* name, const std::vector<std::string>& folders,
                        std::vector<X509Ptr>* certs) {
  int ok = 0;
  const unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
  if (ok != 1) return;
  for (const std::string& folder : folders) {
    for (int k = 0;; ++k) {
      char leaf[32];
      snprintf(leaf, sizeof(leaf), "/%08lx.%d", hash, k);
      if (!AddCertificatesOf(ReadRegularFile(folder + leaf), certs)) break;
    }
  }
}

bool Holds(const std::vector<X509Ptr>& certs, const X509* cert) {
  for (const X509Ptr& c : certs) {
    if (X509_cmp(c.get(), cert) == 0) return true;
  }
  return false;
}

}  // namespace

std::vector<X509Ptr> HostRootsFor(const std::vector<X509Ptr>& chain) {
  std::vector<X509Ptr> candidates;
  AddCertificatesOf(ReadRegularFile(DefaultPath(X509_get_default_cert_file_env(), X509_get_default_cert_file())),
                    &candidates);
  const std::vector<std::string> folders = StoreFolders();
  std::vector<const X509_NAME*> issuers;
  for (const X509Ptr& cert : chain) {
    const X509_NAME* issuer = X509_get_issuer_name(cert.get());
    const bool seen = std::any_of(issuers.begin(), issuers.end(),
                                  [&](const X509_NAME* n) { return X509_NAME_cmp(n, issuer) == 0; });
    if (!seen) {
      issuers.push_back(issuer);
      AddCandidatesNamed(issuer, folders, &candidates);
    }
  }
  std::vector<X509Ptr> roots;
  for (X509Ptr& candidate : candidates) {
    if (X509_self_signed(candidate.get(), 0) != 1 || Holds(roots, candidate.get())) continue;
    EVP_PKEY* key = X509_get0_pubkey(candidate.get());
    const X509_NAME* name = X509_get_subject_name(candidate.get());
    const bool signs = key != nullptr && std::any_of(chain.begin(), chain.end(), [&](const X509Ptr& cert) {
      return X509_NAME_cmp(X509_get_issuer_name(cert.get()), name) == 0 && X509_verify(cert.get(), key) == 1;
    });
    if (signs) roots.push_back(std::move(candidate));
  }
  // A file or folder that holds no certificate is no fault.
  ERR_clear_error();
  return roots;
}

}  // namespace fs
