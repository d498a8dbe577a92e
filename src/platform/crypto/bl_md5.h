// Message digests: MD5 of a buffer, a file and a whole directory tree as
// upper-case hex text (Crypto++), MD5 of a text as lower-case hex text (the
// system's own engine, StringMD5), and SHA-256 of a buffer as raw bytes.
//
// Thread-safety: stateless; any thread may call them.
#ifndef TREMLOW_PLATFORM_CRYPTO_BL_MD5_H_
#define TREMLOW_PLATFORM_CRYPTO_BL_MD5_H_

#include <string>

namespace bl {
namespace BlMd5 {

// 32 upper-case hex digits. A negative length (or null data) counts as
// empty input.
std::string GetDataMd5(const void* data, int data_len);

// MD5 of the file's whole contents; "" when it cannot be opened or read.
std::string GetFileMd5(const std::string& file_path);

// GetDataMd5 of the concatenated GetFileMd5 texts of every file below the
// directory, in listing order (a level's files before its subdirectories';
// links are not followed into). A file that cannot be read adds nothing; an
// empty or unlistable directory gives the MD5 of empty input. The result
// depends on the file system's listing order, not only on the contents.
std::string GetDirMd5(const std::string& dir_path);

// Writes the 32 raw SHA-256 bytes to out_put and returns 0; with out_len
// below 32 returns 32 and writes nothing. A negative length (or null data)
// counts as empty input.
int GetDataSha256(const void* data, int data_len, char* out_put, int out_len);

// 32 lower-case hex digits, computed by StringMD5.
std::string GetStringMd5(const std::string& data);

}  // namespace BlMd5
}  // namespace bl

#endif  // TREMLOW_PLATFORM_CRYPTO_BL_MD5_H_
