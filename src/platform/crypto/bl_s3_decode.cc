#include "platform/crypto/bl_s3_decode.h"

#include <vector>

#include "platform/crypto/bl_aes.h"
#include "platform/crypto/bl_base64.h"
#include "platform/crypto/bl_md_generator.h"
#include "platform/log/bl_log.h"

namespace bl {
namespace BlUtil {

secure_string S3Decode(const std::string& secret_key, const std::string& ip,
                       int port, const std::string& bucket) {
  std::string address = port == 0 ? ip + "/" + bucket
                                  : ip + ":" + std::to_string(port) + "/" + bucket;
  BlMdGenerator gen(address.data(), address.size(), "sha256");
  if (gen.length() == 0) {
    BL_TRACE("gen get failed");
    return secure_string();
  }
  secure_string key(reinterpret_cast<const char*>(gen.get()), gen.length());

  int n = BlBase64::Decode(secret_key, nullptr, 0);
  if (n <= 0) return secure_string();
  std::vector<char, secure_allocator<char>> buf(static_cast<size_t>(n));
  if (BlBase64::Decode(secret_key, buf.data(), n) != n) return secure_string();

  BlAES aes;
  aes.SetKey(key);
  if (!aes.Decrypt(reinterpret_cast<const unsigned char*>(buf.data()), buf.size(), "cbc")) {
    return secure_string();
  }
  return secure_string(reinterpret_cast<const char*>(aes.Get()),
                       static_cast<size_t>(aes.Len()));
}

}  // namespace BlUtil
}  // namespace bl
