// Private keys and certificates made at test time, for servers that tests
// start on loopback: self-signed pairs, chains, and pairs made to fail.
// Thread-safety: stateless; the files are the caller's.
#ifndef TREMLOW_TESTS_SUPPORT_TEST_TLS_H_
#define TREMLOW_TESTS_SUPPORT_TEST_TLS_H_

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

inline std::string ReadTlsFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes dir/tls.key and dir/tls.crt (CN localhost, names localhost,
// 127.0.0.1 and ::1) with the openssl command and returns their PEM texts;
// false when the command is missing or fails. key_command, run by the shell
// in dir, writes tls.key (unprotected) in the form a test wants; the
// certificate is made for that key.
inline bool MakeTlsPairWithKey(const std::string& dir, const std::string& key_command,
                               std::string* cert_pem, std::string* key_pem) {
  std::string cmd = "cd '" + dir + "' && (" + key_command + ") >/dev/null 2>&1 &&"
      " openssl req -x509 -key tls.key -days 2 -subj /CN=localhost"
      " -addext subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1 -out tls.crt >/dev/null 2>&1";
  if (system(cmd.c_str()) != 0) return false;
  *cert_pem = ReadTlsFile(dir + "/tls.crt");
  *key_pem = ReadTlsFile(dir + "/tls.key");
  return !cert_pem->empty() && !key_pem->empty();
}

// The same with a 2048-bit RSA key in PKCS#8.
inline bool MakeTlsPair(const std::string& dir, std::string* cert_pem, std::string* key_pem) {
  return MakeTlsPairWithKey(dir, "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out tls.key",
                            cert_pem, key_pem);
}

// Writes a CA and a certificate for a fresh RSA key that the CA signed (CN
// localhost, names localhost and 127.0.0.1) into dir; returns the chain,
// the certificate first and the CA after it, the key, and the CA alone.
inline bool MakeTlsChain(const std::string& dir, std::string* chain_pem, std::string* key_pem,
                         std::string* ca_pem) {
  std::string cmd = "cd '" + dir + "' && ("
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj /CN=test-ca -days 2 -out ca.crt &&"
      " openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out tls.key &&"
      " openssl req -new -key tls.key -subj /CN=localhost -out leaf.csr &&"
      " printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > leaf.ext &&"
      " openssl x509 -req -in leaf.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2"
      " -extfile leaf.ext -out leaf.crt) >/dev/null 2>&1";
  if (system(cmd.c_str()) != 0) return false;
  *ca_pem = ReadTlsFile(dir + "/ca.crt");
  *chain_pem = ReadTlsFile(dir + "/leaf.crt") + *ca_pem;
  *key_pem = ReadTlsFile(dir + "/tls.key");
  return !ca_pem->empty() && chain_pem->size() > ca_pem->size() && !key_pem->empty();
}

// Writes dir/tls.key, a P-256 key, and dir/tls.crt, a certificate for it
// that the key signed itself, valid from start to end (both
// "YYYYMMDDHHMMSSZ") and holding the extensions given as the lines of an
// openssl configuration section besides its names (localhost, 127.0.0.1);
// returns their PEM texts. openssl ca sets any dates, past ones too.
inline bool MakeTlsPairDated(const std::string& dir, const std::string& start, const std::string& end,
                             const std::string& extensions, std::string* cert_pem, std::string* key_pem) {
  const std::string conf =
      "[ca]\ndefault_ca = dated\n"
      "[dated]\ndatabase = index.txt\nnew_certs_dir = .\nserial = serial\ndefault_md = sha256\n"
      "policy = any\nunique_subject = no\n"
      "[any]\ncommonName = supplied\n"
      "[leaf]\nsubjectAltName = DNS:localhost,IP:127.0.0.1\n" + extensions + "\n";
  std::ofstream(dir + "/dated.cnf") << conf;
  std::string cmd = "cd '" + dir + "' && (rm -f index.txt && touch index.txt && echo 01 > serial &&"
      " openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out tls.key &&"
      " openssl req -new -key tls.key -subj /CN=localhost -out tls.csr &&"
      " openssl ca -batch -config dated.cnf -selfsign -keyfile tls.key -in tls.csr -notext"
      " -startdate " + start + " -enddate " + end + " -extensions leaf -out tls.crt) >/dev/null 2>&1";
  if (system(cmd.c_str()) != 0) return false;
  *cert_pem = ReadTlsFile(dir + "/tls.crt");
  *key_pem = ReadTlsFile(dir + "/tls.key");
  return !cert_pem->empty() && !key_pem->empty();
}

// A CA between the root and the certificate in a chain that MakeTlsChainOf
// writes: valid from start to end ("YYYYMMDDHHMMSSZ"), with the key usage
// given ("keyCertSign,cRLSign"), its key (as `openssl genpkey` options) and
// the digest its issuer signs it with.
struct TlsIntermediate {
  std::string start;
  std::string end;
  std::string usage;
  std::string key = "-algorithm EC -pkeyopt ec_paramgen_curve:P-256";
  std::string digest = "sha256";
};

// What MakeTlsChainOf writes: the CAs between the root and the certificate,
// the root's key (as `openssl genpkey` options) and the digest that the
// certificate is signed with.
struct TlsChainLayout {
  std::vector<TlsIntermediate> intermediates;
  std::string root_key = "-algorithm EC -pkeyopt ec_paramgen_curve:P-256";
  std::string digest = "sha256";
  // With false, no certificate names its own key or its issuer's: only
  // names tie the chain together.
  bool key_ids = true;
};

// Writes into dir a root CA valid now (root.key, root.csr, root.crt: CN
// test-ca, self-signed), under it the intermediates of layout, each signed by
// the one before, and a certificate for a fresh P-256 key (tls.key) that the
// last signed, the root when there are none (CN localhost, names localhost
// and 127.0.0.1, valid now); every CA names its key, and every certificate
// below the root its issuer's. Returns the certificates from the first up,
// the root last, and the key.
inline bool MakeTlsChainOf(const std::string& dir, const TlsChainLayout& layout, std::vector<std::string>* certs_pem,
                           std::string* key_pem) {
  const std::string own_id = layout.key_ids ? "subjectKeyIdentifier = hash\n" : "subjectKeyIdentifier = none\n";
  const std::string issuer_id =
      layout.key_ids ? "authorityKeyIdentifier = keyid\n" : "authorityKeyIdentifier = none\n";
  std::string conf =
      "[ca]\ndefault_ca = chained\n"
      "[chained]\ndatabase = index.txt\nnew_certs_dir = .\nserial = serial\ndefault_md = sha256\n"
      "policy = any\nunique_subject = no\n"
      "[any]\ncommonName = supplied\n"
      "[root]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = keyCertSign,cRLSign\n" + own_id +
      "[leaf]\nsubjectAltName = DNS:localhost,IP:127.0.0.1\n" + issuer_id +
      "[cross]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = keyCertSign,cRLSign\n" + own_id + issuer_id;
  for (size_t i = 0; i < layout.intermediates.size(); ++i) {
    conf += "[inter" + std::to_string(i) + "]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = " +
            layout.intermediates[i].usage + "\n" + own_id + issuer_id;
  }
  std::ofstream(dir + "/chained.cnf") << conf;
  const std::string sign = " openssl ca -batch -config chained.cnf -notext";
  std::string cmd = "cd '" + dir + "' && (rm -f index.txt && touch index.txt && echo 01 > serial &&"
      " openssl genpkey " + layout.root_key + " -out root.key &&"
      " openssl req -new -key root.key -subj /CN=test-ca -out root.csr &&" + sign +
      " -selfsign -keyfile root.key -in root.csr -startdate 20000101000000Z -enddate 20990101000000Z"
      " -extensions root -out root.crt";
  std::string issuer = "root";
  for (size_t i = 0; i < layout.intermediates.size(); ++i) {
    const TlsIntermediate& ca = layout.intermediates[i];
    const std::string name = "inter" + std::to_string(i);
    cmd += " && openssl genpkey " + ca.key + " -out " + name + ".key &&"
           " openssl req -new -key " + name + ".key -subj /CN=test-" + name + " -out " + name + ".csr &&" + sign +
           " -cert " + issuer + ".crt -keyfile " + issuer + ".key -md " + ca.digest + " -in " + name +
           ".csr -startdate " + ca.start +
           " -enddate " + ca.end + " -extensions " + name + " -out " + name + ".crt";
    issuer = name;
  }
  cmd += " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out tls.key &&"
         " openssl req -new -key tls.key -subj /CN=localhost -out leaf.csr &&" + sign +
         " -cert " + issuer + ".crt -keyfile " + issuer + ".key -md " + layout.digest +
         " -in leaf.csr -startdate 20000101000000Z -enddate 20990101000000Z -extensions leaf -out leaf.crt)"
         " >/dev/null 2>&1";
  if (system(cmd.c_str()) != 0) return false;
  certs_pem->assign({ReadTlsFile(dir + "/leaf.crt")});
  for (size_t i = layout.intermediates.size(); i > 0; --i) {
    certs_pem->push_back(ReadTlsFile(dir + "/inter" + std::to_string(i - 1) + ".crt"));
  }
  certs_pem->push_back(ReadTlsFile(dir + "/root.crt"));
  *key_pem = ReadTlsFile(dir + "/tls.key");
  for (const std::string& cert : *certs_pem) {
    if (cert.empty()) return false;
  }
  return !key_pem->empty();
}

// Another copy of the root that MakeTlsChainOf last wrote into dir: the
// same name and key, valid from start to end.
inline bool ReissueTlsRoot(const std::string& dir, const std::string& start, const std::string& end,
                           std::string* root_pem) {
  std::string cmd = "cd '" + dir + "' && openssl ca -batch -config chained.cnf -notext -selfsign -keyfile root.key"
      " -in root.csr -startdate " + start + " -enddate " + end + " -extensions root -out reissued.crt >/dev/null 2>&1";
  if (system(cmd.c_str()) != 0) return false;
  *root_pem = ReadTlsFile(dir + "/reissued.crt");
  return !root_pem->empty();
}

// Another copy of the first intermediate that MakeTlsChainOf last wrote
// into dir, signed by the root: the same name and key, valid from start to
// end, as a CA renews one.
inline bool ReissueTlsIntermediate(const std::string& dir, const std::string& start, const std::string& end,
                                   std::string* inter_pem) {
  std::string cmd = "cd '" + dir + "' && openssl ca -batch -config chained.cnf -notext -cert root.crt"
      " -keyfile root.key -in inter0.csr -startdate " + start + " -enddate " + end +
      " -extensions inter0 -out reissued-inter0.crt >/dev/null 2>&1";
  if (system(cmd.c_str()) != 0) return false;
  *inter_pem = ReadTlsFile(dir + "/reissued-inter0.crt");
  return !inter_pem->empty();
}

// The root that MakeTlsChainOf last wrote into dir, cross-signed by an
// older root made here (oldroot.key, oldroot.crt: CN test-old-ca, valid
// now): the root's name and key, valid from start to end, as CAs hand out
// for clients that hold only the older root. Returns the cross certificate
// and the older root.
inline bool CrossSignTlsRoot(const std::string& dir, const std::string& start, const std::string& end,
                             std::string* cross_pem, std::string* old_root_pem) {
  const std::string sign = " openssl ca -batch -config chained.cnf -notext";
  std::string cmd = "cd '" + dir + "' && (openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256"
      " -out oldroot.key && openssl req -new -key oldroot.key -subj /CN=test-old-ca -out oldroot.csr &&" + sign +
      " -selfsign -keyfile oldroot.key -in oldroot.csr -startdate 20000101000000Z -enddate 20990101000000Z"
      " -extensions root -out oldroot.crt &&" + sign + " -cert oldroot.crt -keyfile oldroot.key -in root.csr"
      " -startdate " + start + " -enddate " + end + " -extensions cross -out cross.crt) >/dev/null 2>&1";
  if (system(cmd.c_str()) != 0) return false;
  *cross_pem = ReadTlsFile(dir + "/cross.crt");
  *old_root_pem = ReadTlsFile(dir + "/oldroot.crt");
  return !cross_pem->empty() && !old_root_pem->empty();
}

// A chain of one intermediate (MakeTlsChainOf) valid from start to end
// with the key usage given; returns the chain a server serves, the
// certificate first and the intermediate after it, the key, and the CA.
inline bool MakeTlsChainDated(const std::string& dir, const std::string& start, const std::string& end,
                              const std::string& intermediate_usage, std::string* chain_pem, std::string* key_pem,
                              std::string* ca_pem) {
  TlsChainLayout layout;
  layout.intermediates = {{start, end, intermediate_usage}};
  std::vector<std::string> certs;
  if (!MakeTlsChainOf(dir, layout, &certs, key_pem)) return false;
  *chain_pem = certs[0] + certs[1];
  *ca_pem = certs[2];
  return true;
}

// An RSA private key in PEM with the public half (n, e) of one key and the
// private values (d and the CRT values) of another: OpenSSL takes it as
// the private key of the first's certificate, since only the public halves
// are compared, and every signature it makes fails to verify. Empty when
// either does not read.
inline std::string RsaKeySigningWrongly(const std::string& public_from_pem, const std::string& private_from_pem) {
  auto read = [](const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    return key;
  };
  EVP_PKEY* public_from = read(public_from_pem);
  EVP_PKEY* private_from = read(private_from_pem);
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  bool ok = public_from != nullptr && private_from != nullptr && build != nullptr;
  std::vector<BIGNUM*> values;
  const char* const kPublic[] = {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E};
  const char* const kPrivate[] = {OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                                  OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                                  OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  auto take = [&](EVP_PKEY* from, const char* name) {
    BIGNUM* v = nullptr;
    ok = ok && EVP_PKEY_get_bn_param(from, name, &v) == 1 && OSSL_PARAM_BLD_push_BN(build, name, v) == 1;
    values.push_back(v);
  };
  for (const char* name : kPublic) take(public_from, name);
  for (const char* name : kPrivate) take(private_from, name);
  OSSL_PARAM* params = ok ? OSSL_PARAM_BLD_to_param(build) : nullptr;
  EVP_PKEY_CTX* ctx = params != nullptr ? EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr) : nullptr;
  EVP_PKEY* mixed = nullptr;
  ok = ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1 && EVP_PKEY_fromdata(ctx, &mixed, EVP_PKEY_KEYPAIR, params) == 1;
  std::string pem;
  BIO* out = ok ? BIO_new(BIO_s_mem()) : nullptr;
  if (out != nullptr && PEM_write_bio_PrivateKey(out, mixed, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(out, &data);
    pem.assign(data, static_cast<size_t>(n));
  }
  BIO_free(out);
  EVP_PKEY_free(mixed);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  for (BIGNUM* v : values) BN_free(v);
  OSSL_PARAM_BLD_free(build);
  EVP_PKEY_free(private_from);
  EVP_PKEY_free(public_from);
  return pem;
}

// A certificate for a fresh RSA key of bits and a private key for it that
// signs wrongly (RsaKeySigningWrongly): a pair that reads well, that gRPC and
// OpenSSL serve with, and whose every handshake fails at the client.
inline bool MakeTlsPairSigningWrongly(const std::string& dir, int bits, std::string* cert_pem, std::string* key_pem) {
  const std::string gen = "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits);
  std::string good_key, other_cert, other_key;
  if (!MakeTlsPairWithKey(dir, gen + " -out tls.key", cert_pem, &good_key) ||
      !MakeTlsPairWithKey(dir, gen + " -out tls.key", &other_cert, &other_key)) {
    return false;
  }
  *key_pem = RsaKeySigningWrongly(good_key, other_key);
  return !key_pem->empty();
}

#endif  // TREMLOW_TESTS_SUPPORT_TEST_TLS_H_
