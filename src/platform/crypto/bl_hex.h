// Bytes to lower-case hex text and back, through Crypto++'s hex filters.
//
// Thread-safety: stateless; any thread may call them.
#ifndef TREMLOW_PLATFORM_CRYPTO_BL_HEX_H_
#define TREMLOW_PLATFORM_CRYPTO_BL_HEX_H_

#include <cstddef>
#include <string>

namespace bl {
namespace BlHex {

// Two lower-case digits per byte, first byte first, no separators.
std::string Encode(const void* data, size_t data_len);

// Decodes pairs of hex digits (either case) into out_put, skipping any
// other character; writes at most data.size() / 2 bytes (how many is not
// reported). False, with nothing written, when out_len is below
// data.size() / 2.
bool Decode(const std::string& data, char* out_put, int out_len);

}  // namespace BlHex
}  // namespace bl

#endif  // TREMLOW_PLATFORM_CRYPTO_BL_HEX_H_
