#include "platform/crypto/bl_aes.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/crypto/bl_base64.h"
#include "platform/crypto/bl_passphrase.h"
#include "platform/log/bl_log.h"

void PrintOpensslError() {
  unsigned long code;
  while ((code = ERR_get_error()) != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    BL_TRACE("%s", text);
  }
}

namespace bl {

namespace {

const char kMagic[] = "Salted__";
constexpr size_t kMagicLen = 8;
constexpr size_t kSaltLen = 8;
constexpr size_t kHeaderLen = kMagicLen + kSaltLen;
constexpr size_t kAesBlock = 16;
constexpr size_t kLineLen = 64;
// Far below INT_MAX, the length limit of the cipher calls, with room for
// the IV and the padding.
constexpr size_t kMaxRawLen = static_cast<size_t>(INT_MAX) - 256;

// Key and IV of AES-256-CBC, wiped when they go.
struct DerivedKey {
  unsigned char key[32];
  unsigned char iv[16];
  DerivedKey() = default;
  DerivedKey(const DerivedKey&) = delete;
  DerivedKey& operator=(const DerivedKey&) = delete;
  ~DerivedKey() {
    secure_clean_memory(key, sizeof(key));
    secure_clean_memory(iv, sizeof(iv));
  }
  bool Derive(const secure_string& passphrase, const unsigned char* salt) {
    return EVP_BytesToKey(EVP_aes_256_cbc(), EVP_md5(), salt,
                          reinterpret_cast<const unsigned char*>(passphrase.data()),
                          static_cast<int>(passphrase.size()), 1, key, iv) == 32;
  }
};

// Drops the key schedule from the context whatever path leaves the call.
class CtxReset {
 public:
  explicit CtxReset(EVP_CIPHER_CTX* ctx) : _ctx(ctx) {}
  ~CtxReset() { EVP_CIPHER_CTX_reset(_ctx); }
  CtxReset(const CtxReset&) = delete;
  CtxReset& operator=(const CtxReset&) = delete;

 private:
  EVP_CIPHER_CTX* _ctx;
};

// Base64 text as the openssl command writes it: lines of 64 characters,
// one line feed between lines, none after the last.
std::string WrapLines(const std::string& b64) {
  std::string out;
  out.reserve(b64.size() + b64.size() / kLineLen);
  for (size_t i = 0; i < b64.size(); i += kLineLen) {
    if (i > 0) out.push_back('\n');
    out.append(b64, i, kLineLen);
  }
  return out;
}

// The envelope text without its line breaks; false unless the rest is
// well-formed padded base64.
bool UnwrapLines(const std::string& text, std::string* b64) {
  b64->clear();
  b64->reserve(text.size());
  for (char c : text) {
    if (c != '\n' && c != '\r') b64->push_back(c);
  }
  if (b64->empty() || b64->size() % 4 != 0) return false;
  size_t pad = 0;
  while (pad < 2 && (*b64)[b64->size() - 1 - pad] == '=') ++pad;
  for (size_t i = 0; i + pad < b64->size(); ++i) {
    if (base64_chars.find((*b64)[i]) == std::string::npos) return false;
  }
  return true;
}

// The raw form's cipher for a key of key_len bytes, or null (logged).
const EVP_CIPHER* RawCipher(size_t key_len, const char* mode) {
  char name[64];
  snprintf(name, sizeof(name), "aes-%d-%s", static_cast<int>(key_len * 8),
           mode != nullptr ? mode : "");
  const EVP_CIPHER* cipher = EVP_get_cipherbyname(name);
  // A cipher whose key length is not the key's would read past the key.
  if (cipher == nullptr ||
      static_cast<size_t>(EVP_CIPHER_key_length(cipher)) != key_len) {
    BL_TRACE("EVP_get_cipherbyname failed with modename %s", name);
    return nullptr;
  }
  return cipher;
}

}  // namespace

BlAES::BlAES() : ctx_(EVP_CIPHER_CTX_new()), _key(GetPassphrase()), _len(0) {}

BlAES::~BlAES() {
  _ReleaseResult();
  EVP_CIPHER_CTX_free(ctx_);
}

void BlAES::SetKey(const secure_string& key) {
  if (key.empty()) return;
  _key = key;
}

void BlAES::_ReleaseResult() {
  // The allocator wipes the whole block as it frees it.
  decltype(_result)().swap(_result);
  _len = 0;
}

std::string BlAES::Encrypt(const secure_string& plaintext) {
  if (ctx_ == nullptr || plaintext.size() > kMaxRawLen) {
    BL_TRACE("cannot encrypt: no cipher context or text too long");
    return std::string();
  }
  CtxReset reset(ctx_);
  std::vector<unsigned char> envelope(kHeaderLen + plaintext.size() + kAesBlock);
  memcpy(envelope.data(), kMagic, kMagicLen);
  unsigned char* salt = envelope.data() + kMagicLen;
  if (RAND_bytes(salt, kSaltLen) != 1) {
    PrintOpensslError();
    return std::string();
  }
  int body = 0;
  int tail = 0;
  {
    DerivedKey dk;
    if (!dk.Derive(_key, salt) ||
        EVP_EncryptInit_ex(ctx_, EVP_aes_256_cbc(), nullptr, dk.key, dk.iv) != 1) {
      PrintOpensslError();
      return std::string();
    }
  }
  unsigned char* out = envelope.data() + kHeaderLen;
  if (EVP_EncryptUpdate(ctx_, out, &body,
                        reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx_, out + body, &tail) != 1) {
    PrintOpensslError();
    return std::string();
  }
  envelope.resize(kHeaderLen + static_cast<size_t>(body + tail));
  return WrapLines(BlBase64::Encode(envelope.data(), static_cast<int>(envelope.size())));
}

secure_string BlAES::Decrypt(const std::string& text) {
  std::string b64;
  if (ctx_ == nullptr || text.size() > kMaxRawLen || !UnwrapLines(text, &b64)) {
    PrintOpensslError();
    BL_TRACE("cannot decrypt: not an envelope text");
    return secure_string();
  }
  std::vector<unsigned char> envelope(b64.size() / 4 * 3);
  int n = BlBase64::Decode(b64, reinterpret_cast<char*>(envelope.data()),
                           static_cast<int>(envelope.size()));
  if (n < static_cast<int>(kHeaderLen + kAesBlock) ||
      memcmp(envelope.data(), kMagic, kMagicLen) != 0) {
    PrintOpensslError();
    BL_TRACE("cannot decrypt: no salted envelope");
    return secure_string();
  }
  CtxReset reset(ctx_);
  {
    DerivedKey dk;
    if (!dk.Derive(_key, envelope.data() + kMagicLen) ||
        EVP_DecryptInit_ex(ctx_, EVP_aes_256_cbc(), nullptr, dk.key, dk.iv) != 1) {
      PrintOpensslError();
      return secure_string();
    }
  }
  const unsigned char* in = envelope.data() + kHeaderLen;
  int in_len = n - static_cast<int>(kHeaderLen);
  // The cipher may write up to one block more than it is given.
  secure_string plain(static_cast<size_t>(in_len) + kAesBlock, '\0');
  unsigned char* out = reinterpret_cast<unsigned char*>(&plain[0]);
  int body = 0;
  int tail = 0;
  if (EVP_DecryptUpdate(ctx_, out, &body, in, in_len) != 1 ||
      EVP_DecryptFinal_ex(ctx_, out + body, &tail) != 1 || body + tail <= 0) {
    PrintOpensslError();
    BL_TRACE("cannot decrypt: wrong key or damaged envelope");
    return secure_string();
  }
  plain.resize(static_cast<size_t>(body + tail));
  return plain;
}

bool BlAES::Encrypt(const unsigned char* msg, size_t msg_len, const char* mode) {
  _ReleaseResult();
  const EVP_CIPHER* cipher = RawCipher(_key.size(), mode);
  if (cipher == nullptr) return false;
  if (ctx_ == nullptr || msg_len > kMaxRawLen || (msg == nullptr && msg_len > 0)) {
    BL_TRACE("EVP_EncryptUpdate failed");
    return false;
  }
  CtxReset reset(ctx_);
  const size_t iv_len = static_cast<size_t>(EVP_CIPHER_iv_length(cipher));
  _result.assign(msg_len + iv_len + 32, 0);
  memset(_result.data(), '0', iv_len);
  const unsigned char* key = reinterpret_cast<const unsigned char*>(_key.data());
  unsigned char* out = _result.data() + iv_len;
  int body = 0;
  int tail = 0;
  if (EVP_EncryptInit_ex(ctx_, cipher, nullptr, key, _result.data()) != 1 ||
      EVP_EncryptUpdate(ctx_, out, &body, msg, static_cast<int>(msg_len)) != 1) {
    PrintOpensslError();
    BL_TRACE("EVP_EncryptUpdate failed");
    _ReleaseResult();
    return false;
  }
  if (EVP_EncryptFinal_ex(ctx_, out + body, &tail) != 1) {
    PrintOpensslError();
    BL_TRACE("EVP_EncryptFinal_ex failed");
    _ReleaseResult();
    return false;
  }
  _len = static_cast<int>(iv_len) + body + tail;
  return true;
}

bool BlAES::Decrypt(const unsigned char* msg, size_t msg_len, const char* mode) {
  if (_key.empty()) return false;
  _ReleaseResult();
  const EVP_CIPHER* cipher = RawCipher(_key.size(), mode);
  if (cipher == nullptr) return false;
  const size_t iv_len = static_cast<size_t>(EVP_CIPHER_iv_length(cipher));
  if (msg == nullptr || msg_len < iv_len) return false;
  if (ctx_ == nullptr || msg_len > kMaxRawLen) {
    BL_TRACE("decrypt error");
    return false;
  }
  CtxReset reset(ctx_);
  const size_t ct_len = msg_len - iv_len;
  // The cipher may write up to one block more than it is given.
  _result.assign(ct_len + static_cast<size_t>(EVP_CIPHER_block_size(cipher)), 0);
  const unsigned char* key = reinterpret_cast<const unsigned char*>(_key.data());
  int body = 0;
  int tail = 0;
  if (EVP_DecryptInit_ex(ctx_, cipher, nullptr, key, msg) != 1 ||
      EVP_DecryptUpdate(ctx_, _result.data(), &body, msg + iv_len,
                        static_cast<int>(ct_len)) != 1 ||
      EVP_DecryptFinal_ex(ctx_, _result.data() + body, &tail) != 1) {
    PrintOpensslError();
    BL_TRACE("decrypt error");
    _ReleaseResult();
    return false;
  }
  _len = body + tail;
  return true;
}

}  // namespace bl
