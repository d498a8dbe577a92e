#include "platform/crypto/bl_md5.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>
#include <cryptopp/sha.h>

#include "platform/bl_c_handles.h"
#include "platform/bl_util.h"
#include "platform/crypto/bl_string_md5.h"
#include "platform/files/bl_directory.h"

namespace bl {
namespace BlMd5 {

namespace {

constexpr size_t kFileChunk = 1 << 20;

std::string UpperHex(const CryptoPP::byte* digest, size_t n) {
  return BlUtil::BlHexToString(digest, static_cast<int>(n), true);
}

}  // namespace

std::string GetDataMd5(const void* data, int data_len) {
  CryptoPP::Weak::MD5 md5;
  if (data != nullptr && data_len > 0) {
    md5.Update(static_cast<const CryptoPP::byte*>(data), static_cast<size_t>(data_len));
  }
  CryptoPP::byte digest[CryptoPP::Weak::MD5::DIGESTSIZE];
  md5.Final(digest);
  return UpperHex(digest, sizeof(digest));
}

std::string GetFileMd5(const std::string& file_path) {
  bl::BlScopedFd fd(::open(file_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::string();
  CryptoPP::Weak::MD5 md5;
  std::unique_ptr<CryptoPP::byte[]> buf(new CryptoPP::byte[kFileChunk]);
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.get(), kFileChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string();  // a directory, an I/O error
    if (n == 0) break;
    md5.Update(buf.get(), static_cast<size_t>(n));
  }
  CryptoPP::byte digest[CryptoPP::Weak::MD5::DIGESTSIZE];
  md5.Final(digest);
  return UpperHex(digest, sizeof(digest));
}

std::string GetDirMd5(const std::string& dir_path) {
  std::vector<std::string> files;
  BlDirectory::BlGetFileNameList(dir_path, files);
  std::string all;
  all.reserve(files.size() * 32);
  for (const std::string& f : files) all += GetFileMd5(f);
  return GetDataMd5(all.data(), static_cast<int>(all.size()));
}

int GetDataSha256(const void* data, int data_len, char* out_put, int out_len) {
  if (out_len < static_cast<int>(CryptoPP::SHA256::DIGESTSIZE) || out_put == nullptr) {
    return CryptoPP::SHA256::DIGESTSIZE;
  }
  CryptoPP::SHA256 sha;
  if (data != nullptr && data_len > 0) {
    sha.Update(static_cast<const CryptoPP::byte*>(data), static_cast<size_t>(data_len));
  }
  sha.Final(reinterpret_cast<CryptoPP::byte*>(out_put));
  return 0;
}

std::string GetStringMd5(const std::string& data) { return StringMD5(data).toStr(); }

}  // namespace BlMd5
}  // namespace bl
