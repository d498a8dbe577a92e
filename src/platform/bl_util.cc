#include "platform/bl_util.h"

namespace bl {
namespace BlUtil {

namespace {

bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z');
}

const char kUpperHex[] = "0123456789ABCDEF";
const char kLowerHex[] = "0123456789abcdef";

}  // namespace

std::string BlUrlEncode(std::string& text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (IsAsciiAlnum(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      // Only the space: other white space must survive the round trip.
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 0x0F]);
    }
  }
  return out;
}

std::string BlPathEscape(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '\0') break;
    if (c == ' ' || c == ':') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string BlHexToString(const unsigned char* bytes, int count, bool upper) {
  std::string out;
  if (bytes == nullptr || count <= 0) return out;
  const char* digits = upper ? kUpperHex : kLowerHex;
  out.reserve(static_cast<size_t>(count) * 2);
  for (int i = 0; i < count; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0F]);
  }
  return out;
}

std::string BlToUUID2(const std::string& uuid) {
  std::string out;
  out.reserve(uuid.size());
  for (char c : uuid) {
    if (c != '-') out.push_back(c);
  }
  return out;
}

}  // namespace BlUtil
}  // namespace bl
