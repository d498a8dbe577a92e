// Free conversion helpers: numbers to and from text, URL encoding, path
// escaping, bytes to hex text and dash removal from UUID text.
//
// Thread-safety: stateless; any thread may call them.
#ifndef TREMLOW_PLATFORM_BL_UTIL_H_
#define TREMLOW_PLATFORM_BL_UTIL_H_

#include <sstream>
#include <string>

namespace bl {
namespace BlUtil {

// Decimal text of value (one whitespace-delimited token of its stream form).
template <typename T>
std::string BlNumToString(T value) {
  std::stringstream ss;
  ss << value;
  std::string token;
  ss >> token;
  return token;
}

// The number at the start of text by the standard stream rules: leading
// white space skipped, decimal only, reading stops at the first character
// that cannot continue the number. No number gives 0 (false); a number too
// large for T gives T's limit; unsigned types wrap a leading minus ("-1" as
// unsigned int is 4294967295); bool reads a number (0 false, others true).
template <typename T>
T BlStringToNum(const std::string& text) {
  std::stringstream ss(text);
  T value = T();
  ss >> value;
  return value;
}

// Letters and digits stay, a space becomes "+", every other byte becomes
// "%XX" (upper-case hex). text is not changed.
std::string BlUrlEncode(std::string& text);
// A backslash before each space and each colon; stops at the first NUL.
std::string BlPathEscape(const std::string& path);
// Two hex digits per byte, first byte first; count <= 0 gives "".
std::string BlHexToString(const unsigned char* bytes, int count, bool upper);
// The text with every "-" removed.
std::string BlToUUID2(const std::string& uuid);

}  // namespace BlUtil
}  // namespace bl

#endif  // TREMLOW_PLATFORM_BL_UTIL_H_
