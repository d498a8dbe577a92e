// A private key and self-signed certificate made at test time, for servers
// that tests start on loopback.
// Thread-safety: stateless; the files are the caller's.
#ifndef TREMLOW_TESTS_SUPPORT_TEST_TLS_H_
#define TREMLOW_TESTS_SUPPORT_TEST_TLS_H_

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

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

#endif  // TREMLOW_TESTS_SUPPORT_TEST_TLS_H_
