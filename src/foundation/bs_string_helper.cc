#include "foundation/bs_string_helper.h"

#include <cctype>
#include <cstdio>

namespace bs {
namespace string_helper {

namespace {

int char2hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char hex2char(unsigned char nibble) {
  static const char kDigits[] = "0123456789abcdef";
  return kDigits[nibble & 0x0f];
}

unsigned char charReverse(unsigned char b) {
  b = static_cast<unsigned char>(((b & 0x55) << 1) | ((b >> 1) & 0x55));
  b = static_cast<unsigned char>(((b & 0x33) << 2) | ((b >> 2) & 0x33));
  b = static_cast<unsigned char>((b << 4) | (b >> 4));
  return b;
}

}  // namespace

std::string sprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = vsprintf(format, args);
  va_end(args);
  return out;
}

std::string vsprintf(const char* format, va_list args) {
  std::string out(STRING_SPRINTF_INITIAL_SIZE, '\0');
  for (;;) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(&out[0], out.size() + 1, format, copy);
    va_end(copy);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) <= out.size()) {
      out.resize(static_cast<size_t>(n));
      return out;
    }
    out.resize(static_cast<size_t>(n));
  }
}

std::string binary_to_hex_string(const void* digest, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(digest);
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = hex2char(static_cast<unsigned char>(p[i] >> 4));
    out[2 * i + 1] = hex2char(p[i]);
  }
  return out;
}

std::string hex_to_binary_string(const char* beg, size_t size) {
  if (beg == nullptr || size == 0) return std::string();
  std::string out((size + 1) / 2, '\0');
  size_t in = 0;
  size_t o = 0;
  if (size % 2 == 1) {
    int lo = char2hex(beg[0]);
    if (lo < 0) return std::string();
    out[o++] = static_cast<char>(lo);
    in = 1;
  }
  for (; in < size; in += 2) {
    int hi = char2hex(beg[in]);
    int lo = char2hex(beg[in + 1]);
    if (hi < 0 || lo < 0) return std::string();
    out[o++] = static_cast<char>((hi << 4) | lo);
  }
  return out;
}

std::string binary_reverse(const void* digest, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(digest);
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    out[i] = static_cast<char>(charReverse(p[i]));
  }
  return out;
}

std::string tolower(const std::string& s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string toupper(const std::string& s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool startWith(const std::string& str, const std::string& prefix) {
  return str.compare(0, prefix.size(), prefix) == 0 &&
         str.size() >= prefix.size();
}

bool endWith(const std::string& str, const std::string& prefix) {
  return prefix.size() <= str.size() &&
         str.compare(str.size() - prefix.size(), prefix.size(), prefix) == 0;
}

void splitString(const std::string& full, const std::string& delim,
                 std::vector<std::string>& result) {
  result.clear();
  if (full.empty()) return;
  if (delim.empty()) {
    result.push_back(full);
    return;
  }
  size_t start = full.find_first_not_of(delim);
  while (start != std::string::npos) {
    size_t pos = full.find(delim, start);
    if (pos == std::string::npos) {
      if (start < full.size()) result.push_back(full.substr(start));
      break;
    }
    if (pos > start) result.push_back(full.substr(start, pos - start));
    start = pos + delim.size();
    if (start >= full.size()) break;
  }
}

std::string removeSpace(const std::string& old_str) {
  std::string out;
  out.reserve(old_str.size());
  for (char c : old_str) {
    if (c != ' ' && c != '\n' && c != '\t') out.push_back(c);
  }
  return out;
}

std::string SuffixName(const std::string& s) {
  size_t pos = s.rfind('.');
  return pos == std::string::npos ? std::string() : s.substr(pos + 1);
}

std::string FileName(const std::string& s) {
  size_t pos = s.rfind('.');
  return pos == std::string::npos ? std::string() : s.substr(0, pos);
}

std::string utf16_to_utf8(const std::wstring&) { return std::string(); }
std::wstring utf8_to_utf16(const std::string&) { return std::wstring(); }
std::string utf8_to_gbk(const std::string&) { return std::string(); }
std::string gbk_to_utf8(const std::string&) { return std::string(); }

}  // namespace string_helper
}  // namespace bs
