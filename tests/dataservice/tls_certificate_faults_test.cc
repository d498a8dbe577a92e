// What makes every verifying client refuse a certificate, found in real
// certificates that openssl made.
#include "dataservice/tls_certificate_faults.h"

#include <time.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dataservice/tremlow_process.h"
#include "support/test_tls.h"

namespace {

using Faults = std::vector<std::string>;

constexpr char kPast[] = "20200101000000Z";
constexpr char kPastEnd[] = "20200201000000Z";
constexpr char kFuture[] = "20990101000000Z";
constexpr char kFutureEnd[] = "20990201000000Z";
constexpr char kLongAgo[] = "20000101000000Z";  // to kFutureEnd: valid now

class TlsCertificateFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override { _dir = fs_test::MakeTempDir("faults"); }
  void TearDown() override { fs_test::RemoveTree(_dir); }

  // A certificate from start to end with the extensions given.
  std::string Certificate(const std::string& start, const std::string& end, const std::string& extensions) {
    std::string cert, key;
    if (!MakeTlsPairDated(_dir, start, end, extensions, &cert, &key)) return "";
    return cert;
  }

  std::string _dir;
};

TEST_F(TlsCertificateFaultsTest, FaultsOfTheServedCertificate) {
  struct Case {
    const char* name;
    const char* start;
    const char* end;
    const char* extensions;
    Faults faults;
  };
  const Case cases[] = {
      {"valid now, no usage named", kLongAgo, kFutureEnd, "", {}},
      {"serverAuth among its usages", kLongAgo, kFutureEnd, "extendedKeyUsage = clientAuth,serverAuth", {}},
      {"critical extensions verifiers know", kLongAgo, kFutureEnd,
       "basicConstraints = critical,CA:FALSE\nkeyUsage = critical,digitalSignature", {}},
      {"an unknown extension that is not critical", kLongAgo, kFutureEnd, "1.2.3.4.5 = ASN1:NULL", {}},
      {"expired", kPast, kPastEnd, "", {"not valid after 2020-02-01 00:00:00 UTC"}},
      {"not valid yet", kFuture, kFutureEnd, "", {"not valid before 2099-01-01 00:00:00 UTC"}},
      {"usages without serverAuth", kLongAgo, kFutureEnd, "extendedKeyUsage = clientAuth,codeSigning",
       {"an extended usage without serverAuth"}},
      {"an unknown critical extension", kLongAgo, kFutureEnd, "1.2.3.4.5 = critical,ASN1:NULL",
       {"an unknown critical extension 1.2.3.4.5"}},
      {"every fault at once", kPast, kPastEnd,
       "extendedKeyUsage = clientAuth\n1.2.3.4.5 = critical,ASN1:NULL\n1.2.3.4.6 = critical,ASN1:NULL",
       {"not valid after 2020-02-01 00:00:00 UTC", "an extended usage without serverAuth",
        "an unknown critical extension 1.2.3.4.5", "an unknown critical extension 1.2.3.4.6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cert = Certificate(c.start, c.end, c.extensions);
    if (cert.empty()) GTEST_SKIP() << "openssl is not available";
    EXPECT_EQ(c.faults, fs::TlsCertificateFaults(cert, time(nullptr)));
  }
}

// The first certificate is the one served; those after it are the chain.
TEST_F(TlsCertificateFaultsTest, OnlyTheFirstCertificateCounts) {
  const std::string good = Certificate(kLongAgo, kFutureEnd, "");
  const std::string expired = Certificate(kPast, kPastEnd, "");
  if (good.empty() || expired.empty()) GTEST_SKIP() << "openssl is not available";
  EXPECT_EQ(Faults(), fs::TlsCertificateFaults(good + expired, time(nullptr)));
  EXPECT_EQ(Faults{"not valid after 2020-02-01 00:00:00 UTC"},
            fs::TlsCertificateFaults(expired + good, time(nullptr)));
  EXPECT_EQ(Faults(), fs::TlsCertificateFaults("not a certificate\n", time(nullptr)));
}

}  // namespace
