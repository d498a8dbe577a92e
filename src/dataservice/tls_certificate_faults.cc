#include "dataservice/tls_certificate_faults.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "dataservice/tls_handles.h"

namespace fs {

namespace {

// "2020-01-31 23:59:59 UTC": certificates hold their times in UTC.
std::string TimeText(const ASN1_TIME* t) {
  struct tm when = {};
  char text[32];
  if (ASN1_TIME_to_tm(t, &when) != 1 || strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S UTC", &when) == 0) {
    return "an unreadable date";
  }
  return text;
}

}  // namespace

std::vector<std::string> TlsCertificateFaults(const std::string& cert_pem, time_t now) {
  std::vector<std::string> faults;
  X509Ptr cert = FirstCertificate(cert_pem);
  if (cert == nullptr) {
    ERR_clear_error();
    return faults;
  }
  X509* c = cert.get();
  // X509_cmp_time is 0 for a time it cannot read: no fault is claimed then.
  if (X509_cmp_time(X509_get0_notBefore(c), &now) > 0) {
    faults.push_back("not valid before " + TimeText(X509_get0_notBefore(c)));
  }
  if (X509_cmp_time(X509_get0_notAfter(c), &now) < 0) {
    faults.push_back("not valid after " + TimeText(X509_get0_notAfter(c)));
  }
  // Also caches the extensions' flags that the checks below read.
  const uint32_t flags = X509_get_extension_flags(c);
  if ((flags & EXFLAG_XKUSAGE) != 0 && (X509_get_extended_key_usage(c) & XKU_SSL_SERVER) == 0) {
    faults.push_back("an extended usage without serverAuth");
  }
  if ((flags & EXFLAG_CRITICAL) != 0) {
    for (int i = 0; i < X509_get_ext_count(c); ++i) {
      X509_EXTENSION* ext = X509_get_ext(c, i);
      if (X509_EXTENSION_get_critical(ext) == 0 || X509_supported_extension(ext) == 1) continue;
      // Numbers only: a name could hold a filter word.
      char oid[128];
      const int n = OBJ_obj2txt(oid, sizeof(oid), X509_EXTENSION_get_object(ext), 1);
      faults.push_back(n > 0 && n < static_cast<int>(sizeof(oid)) ? std::string("an unknown critical extension ") + oid
                                                                  : "an unknown critical extension");
    }
  }
  ERR_clear_error();
  return faults;
}

}  // namespace fs
