// What OpenSSL's verifier finds wrong with a served chain, found in real
// certificates that openssl made, with this host's trust store pointed at
// one of the test's own.
#include "dataservice/tls_certificate_faults.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dataservice/tremlow_process.h"
#include "platform/log/bl_log_manager.h"
#include "support/test_bounded.h"
#include "support/test_tls.h"

namespace {

using Faults = std::vector<std::string>;

constexpr char kPast[] = "20200101000000Z";
constexpr char kPastEnd[] = "20200201000000Z";
constexpr char kFuture[] = "20990101000000Z";
constexpr char kFutureEnd[] = "20990201000000Z";
constexpr char kLongAgo[] = "20000101000000Z";  // to kFutureEnd: valid now

// The trust store that OpenSSL's default paths name, for the test's time:
// empty unless a test puts roots in it.
class TlsCertificateFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _dir = fs_test::MakeTempDir("faults");
    _store = fs_test::MakeTempDir("store");
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
      const char* was = getenv(name);
      _saved.push_back({name, was != nullptr ? was : "", was != nullptr});
    }
    UseStore("");
  }
  void TearDown() override {
    for (const Saved& s : _saved) {
      if (s.set) {
        setenv(s.name, s.value.c_str(), 1);
      } else {
        unsetenv(s.name);
      }
    }
    fs_test::RemoveTree(_store);
    fs_test::RemoveTree(_dir);
  }

  // The store is the roots of roots_pem, in its file or, with in_dir, in
  // its folder under their hashed names.
  void UseStore(const std::string& roots_pem, bool in_dir = false) {
    fs_test::WriteFile(_store + "/roots.pem", in_dir ? "" : roots_pem);
    const std::string folder = _store + "/certs";
    ASSERT_EQ(0, system(("rm -rf '" + folder + "' && mkdir '" + folder + "'").c_str()));
    if (in_dir) {
      fs_test::WriteFile(folder + "/root.pem", roots_pem);
      ASSERT_EQ(0, system(("openssl rehash '" + folder + "' >/dev/null 2>&1").c_str()));
    }
    setenv("SSL_CERT_FILE", (_store + "/roots.pem").c_str(), 1);
    setenv("SSL_CERT_DIR", folder.c_str(), 1);
  }

  // A certificate from start to end with the extensions given.
  std::string Certificate(const std::string& start, const std::string& end, const std::string& extensions) {
    std::string cert, key;
    if (!MakeTlsPairDated(_dir, start, end, extensions, &cert, &key)) return "";
    return cert;
  }

  struct Saved {
    const char* name;
    std::string value;
    bool set;
  };
  std::string _dir;
  std::string _store;
  std::vector<Saved> _saved;
};

Faults ErrorsOf(const std::string& pem, time_t at = time(nullptr)) { return fs::FindTlsCertificateFaults(pem, at).errors; }

// No fault may hold a word that keeps its line out of the log.
void ExpectLoggable(const Faults& faults) {
  for (const std::string& fault : faults) {
    std::string lower = fault;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    for (const char* word : bl::FILTER_WORDS) {
      EXPECT_EQ(std::string::npos, lower.find(word)) << fault;
    }
  }
}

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
      // OpenSSL takes Netscape's server gated crypto for serving TLS.
      {"nsSGC as its only extended usage", kLongAgo, kFutureEnd, "extendedKeyUsage = nsSGC", {}},
      {"critical extensions verifiers know", kLongAgo, kFutureEnd,
       "basicConstraints = critical,CA:FALSE\nkeyUsage = critical,digitalSignature", {}},
      {"an unknown extension that is not critical", kLongAgo, kFutureEnd, "1.2.3.4.5 = ASN1:NULL", {}},
      {"expired", kPast, kPastEnd, "", {"certificate has expired (error 10)"}},
      {"not valid yet", kFuture, kFutureEnd, "", {"certificate is not yet valid (error 9)"}},
      {"usages without serverAuth", kLongAgo, kFutureEnd, "extendedKeyUsage = clientAuth,codeSigning",
       {"unsuitable certificate purpose (error 26)"}},
      {"signs certificates only", kLongAgo, kFutureEnd, "keyUsage = keyCertSign",
       {"unsuitable certificate purpose (error 26)"}},
      {"an unknown critical extension", kLongAgo, kFutureEnd, "1.2.3.4.5 = critical,ASN1:NULL",
       {"unhandled critical extension (error 34)"}},
      // Each error once, in the order OpenSSL reports them.
      {"every fault at once", kPast, kPastEnd,
       "extendedKeyUsage = clientAuth\n1.2.3.4.5 = critical,ASN1:NULL\n1.2.3.4.6 = critical,ASN1:NULL",
       {"unhandled critical extension (error 34)", "unsuitable certificate purpose (error 26)",
        "certificate has expired (error 10)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cert = Certificate(c.start, c.end, c.extensions);
    if (cert.empty()) GTEST_SKIP() << "openssl is not available";
    EXPECT_EQ(c.faults, ErrorsOf(cert));
  }
}

// The time is the caller's.
TEST_F(TlsCertificateFaultsTest, FaultsAtTheTimeGiven) {
  const std::string cert = Certificate(kPast, kPastEnd, "");
  if (cert.empty()) GTEST_SKIP() << "openssl is not available";
  struct tm within = {};
  within.tm_year = 2020 - 1900;
  within.tm_mon = 0;
  within.tm_mday = 15;
  EXPECT_EQ(Faults(), ErrorsOf(cert, timegm(&within)));
  within.tm_mon = 2;
  EXPECT_EQ(Faults{"certificate has expired (error 10)"}, ErrorsOf(cert, timegm(&within)));
}

// OpenSSL's own texts name keys: reworded, they still reach the log.
TEST_F(TlsCertificateFaultsTest, TextsThatNameKeysAreReworded) {
  std::string cert, key;
  // Below the security level of OpenSSL's default client.
  if (!MakeTlsPairWithKey(_dir, "openssl genrsa -out tls.key 1024", &cert, &key)) {
    GTEST_SKIP() << "openssl is not available";
  }
  const Faults faults = ErrorsOf(cert);
  EXPECT_EQ(Faults{"EE certificate public part too weak (error 66)"}, faults);
  ExpectLoggable(faults);
}

// The chain is the file's, below whatever root a client trusts: it holds
// no certificate of the file that is not in it, and a copy of a root there
// counts for nothing.
TEST_F(TlsCertificateFaultsTest, TheChainOfTheFileCounts) {
  std::string expired_chain, unsigning_chain, good_chain, key, ca;
  if (!MakeTlsChainDated(_dir, kPast, kPastEnd, "keyCertSign", &expired_chain, &key, &ca) ||
      !MakeTlsChainDated(_dir, kLongAgo, kFutureEnd, "digitalSignature", &unsigning_chain, &key, &ca) ||
      !MakeTlsChainDated(_dir, kLongAgo, kFutureEnd, "keyCertSign", &good_chain, &key, &ca)) {
    GTEST_SKIP() << "openssl is not available";
  }
  const std::string good = Certificate(kLongAgo, kFutureEnd, "");
  const std::string expired = Certificate(kPast, kPastEnd, "");
  const std::string leaf_only = good_chain.substr(0, good_chain.find("-----END CERTIFICATE-----") + 26);
  std::string other_cert, other_key;
  ASSERT_TRUE(MakeTlsPair(_dir, &other_cert, &other_key));
  struct Case {
    const char* name;
    std::string pem;
    Faults faults;
  };
  const Case cases[] = {
      {"an intermediate that expired", expired_chain, {"certificate has expired (error 10 at depth 1)"}},
      {"an intermediate that may not sign certificates", unsigning_chain,
       {"invalid CA certificate (error 79 at depth 1)", "unsuitable certificate purpose (error 26 at depth 1)",
        "usage does not include certificate signing (error 32 at depth 1)"}},
      {"an intermediate valid now", good_chain, {}},
      {"the CA too", good_chain + ca, {}},
      {"a certificate without its issuer", leaf_only, {}},
      {"an unrelated certificate after it", good_chain + other_cert, {}},
      {"an unrelated expired certificate after it", good + expired, {}},
      {"an expired certificate first", expired + good, {"certificate has expired (error 10)"}},
      {"no certificate", "not a certificate\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Faults faults = ErrorsOf(c.pem);
    EXPECT_EQ(c.faults, faults);
    ExpectLoggable(faults);
  }
}

// A client checks the file's every certificate below a root of its own,
// the file's highest too, and replaces a copy of its root that the file
// holds by its own; a self-signed certificate it trusts as it is, alone.
TEST_F(TlsCertificateFaultsTest, EveryCertificateIsCheckedBelowTheClientsRoot) {
  std::vector<std::string> direct, two_deep, sha1;
  std::string key, expired_root;
  TlsChainLayout two_deep_layout;
  two_deep_layout.intermediates = {{kPast, kPastEnd, "keyCertSign"}, {kLongAgo, kFutureEnd, "keyCertSign"}};
  TlsChainLayout sha1_layout;
  sha1_layout.digest = "sha1";
  const bool made = MakeTlsChainOf(_dir, TlsChainLayout(), &direct, &key) &&
                    ReissueTlsRoot(_dir, kPast, kPastEnd, &expired_root) &&
                    MakeTlsChainOf(_dir, two_deep_layout, &two_deep, &key) &&
                    MakeTlsChainOf(_dir, sha1_layout, &sha1, &key) &&
                    system(("cd '" + _dir + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256"
                            " -nodes -keyout sha1.key -sha1 -subj /CN=localhost -days 2 -out sha1.crt"
                            " >/dev/null 2>&1").c_str()) == 0;
  if (!made) GTEST_SKIP() << "openssl is not available";
  const std::string self_signed_sha1 = fs_test::ReadFile(_dir + "/sha1.crt");
  ASSERT_FALSE(self_signed_sha1.empty());
  struct Case {
    const char* name;
    std::string pem;
    Faults faults;
    std::string root;  // the one the faults were found below
  };
  const Case cases[] = {
      {"signed by its root", direct[0], {}, "CN = test-ca"},
      {"a copy of its root that expired, since issued anew", direct[0] + expired_root, {}, "CN = test-ca"},
      {"an intermediate that expired at depth 2, the file's highest", two_deep[0] + two_deep[1] + two_deep[2],
       {"certificate has expired (error 10 at depth 2)"}, "CN = test-ca"},
      {"an intermediate that expired at depth 2, the root after it",
       two_deep[0] + two_deep[1] + two_deep[2] + two_deep[3], {"certificate has expired (error 10 at depth 2)"},
       "CN = test-ca"},
      {"a certificate its root signed with SHA-1", sha1[0], {"CA signature digest algorithm too weak (error 68)"},
       "CN = test-ca"},
      {"a self-signed certificate signed with SHA-1", self_signed_sha1, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::TlsCertificateFaults found = fs::FindTlsCertificateFaults(c.pem, time(nullptr));
    EXPECT_EQ(c.faults, found.errors);
    EXPECT_EQ(c.root, found.root);
    ExpectLoggable(found.errors);
  }
}

// A client on this host looks in its trust store first: a chain that meets
// a root there ends at it, and what the file holds above counts for
// nothing; one that meets none is judged below the root its top names, and
// only for the clients whose root that is. Here the file holds, as CAs hand
// it out, the certificate, its intermediate and a copy of the current root
// cross-signed by an older one, the copy expired.
TEST_F(TlsCertificateFaultsTest, AChainEndsAtARootOfTheHostsStore) {
  TlsChainLayout one_deep;
  one_deep.intermediates = {{kLongAgo, kFutureEnd, "keyCertSign"}};
  TlsChainLayout expired_below;
  expired_below.intermediates = {{kPast, kPastEnd, "keyCertSign"}, {kLongAgo, kFutureEnd, "keyCertSign"}};
  std::vector<std::string> crossed, expired;
  std::string key, cross, old_root;
  if (!MakeTlsChainOf(_dir, expired_below, &expired, &key) || !MakeTlsChainOf(_dir, one_deep, &crossed, &key) ||
      !CrossSignTlsRoot(_dir, kPast, kPastEnd, &cross, &old_root)) {
    GTEST_SKIP() << "openssl is not available";
  }
  const std::string cross_signed = crossed[0] + crossed[1] + cross;
  const std::string& root = crossed[2];
  // An intermediate that expired in the file and was renewed in the store;
  // a chain tied by names alone, and a root of its root's name and
  // another key.
  TlsChainLayout renewed_layout;
  renewed_layout.intermediates = {{kPast, kPastEnd, "keyCertSign"}};
  TlsChainLayout unkeyed;
  unkeyed.intermediates = {{kLongAgo, kFutureEnd, "keyCertSign"}};
  unkeyed.key_ids = false;
  std::vector<std::string> lapsed, by_name, same_name;
  std::string renewed;
  if (!MakeTlsChainOf(_dir, renewed_layout, &lapsed, &key) || !ReissueTlsIntermediate(_dir, kLongAgo, kFutureEnd, &renewed) ||
      !MakeTlsChainOf(_dir, unkeyed, &same_name, &key) || !MakeTlsChainOf(_dir, unkeyed, &by_name, &key)) {
    GTEST_SKIP() << "openssl is not available";
  }
  struct Case {
    const char* name;
    std::string pem;
    std::string store;
    bool in_dir;
    Faults faults;
    std::string root;
  };
  const Case cases[] = {
      {"cross-signed, the current root in the store's file", cross_signed, root, false, {}, ""},
      {"cross-signed, the current root in the store's folder", cross_signed, root, true, {}, ""},
      {"cross-signed, the old root in the store", cross_signed, old_root, false,
       {"certificate has expired (error 10 at depth 2)"}, ""},
      {"cross-signed, neither root in the store", cross_signed, "", false,
       {"certificate has expired (error 10 at depth 2)"}, "CN = test-old-ca"},
      {"cross-signed, another key of the current root's name in the store", cross_signed, expired[3], false,
       {"certificate has expired (error 10 at depth 2)"}, "CN = test-old-ca"},
      // Roots of the store are trusted; what is below them is checked all
      // the same.
      {"an expired intermediate below a root of the store", expired[0] + expired[1] + expired[2], expired[3], false,
       {"certificate has expired (error 10 at depth 2)"}, ""},
      // Clients elsewhere hold the root alone: the store lends no
      // intermediate in place of the file's.
      {"an expired intermediate renewed in the store", lapsed[0] + lapsed[1], renewed + lapsed[2], false,
       {"certificate has expired (error 10 at depth 1)"}, ""},
      {"a chain without key identifiers, its root in the store", by_name[0] + by_name[1], by_name[2], false, {}, ""},
      {"a chain without key identifiers, a root of its root's name and another key in the store",
       by_name[0] + by_name[1], same_name[2], false, {}, "CN = test-ca"},
      {"a chain without key identifiers, both roots in the store", by_name[0] + by_name[1], same_name[2] + by_name[2],
       false, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseStore(c.store, c.in_dir);
    const fs::TlsCertificateFaults found = fs::FindTlsCertificateFaults(c.pem, time(nullptr));
    EXPECT_EQ(c.faults, found.errors);
    EXPECT_EQ(c.root, found.root);
  }
}

// A FIFO that nobody writes, in the store's file or at a root's hashed
// name in its folder, is not read: the check returns at once, as it would
// if the store held nothing there, and a folder's lookup goes on after a
// store file it could not read.
TEST_F(TlsCertificateFaultsTest, AStoreThatCannotBeReadHoldsUpNothing) {
  TlsChainLayout one_deep;
  one_deep.intermediates = {{kLongAgo, kFutureEnd, "keyCertSign"}};
  std::vector<std::string> certs;
  std::string key;
  if (!MakeTlsChainOf(_dir, one_deep, &certs, &key)) GTEST_SKIP() << "openssl is not available";
  const std::string pem = certs[0] + certs[1];
  const std::string folder = _store + "/certs";
  // The name OpenSSL's folder lookup gives the root, the first of its hash.
  UseStore(certs[2], true);
  std::string hashed;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_symlink()) hashed = entry.path();
  }
  ASSERT_FALSE(hashed.empty());
  struct Case {
    const char* name;
    bool file_fifo;
    bool folder_fifo;
    std::string root;
  };
  const Case cases[] = {
      {"the store's file a FIFO", true, false, ""},
      {"a FIFO at the root's hashed name", false, true, "CN = test-ca"},
      {"both", true, true, "CN = test-ca"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case's FIFO would hold up the test's own write.
    unlink((_store + "/roots.pem").c_str());
    UseStore(c.folder_fifo ? "" : certs[2], !c.folder_fifo);
    if (c.file_fifo) {
      ASSERT_EQ(0, unlink((_store + "/roots.pem").c_str()));
      ASSERT_EQ(0, mkfifo((_store + "/roots.pem").c_str(), 0644));
    }
    if (c.folder_fifo) {
      ASSERT_EQ(0, mkfifo(hashed.c_str(), 0644));
    }
    // Owned by the check's thread too, which a hang leaves running.
    auto found = std::make_shared<fs::TlsCertificateFaults>();
    ASSERT_TRUE(ReturnsWithin(kHangBound, [found, pem] { *found = fs::FindTlsCertificateFaults(pem, time(nullptr)); }))
        << "the check waits on a FIFO of the store";
    EXPECT_EQ(Faults{}, found->errors);
    EXPECT_EQ(c.root, found->root);
  }
}

}  // namespace
