// Stateless string helpers: printf-style formatting, hex and bit conversions
// (bit maps travel as hex text) and small text operations. Safe to call from
// any thread.
#ifndef TREMLOW_FOUNDATION_BS_STRING_HELPER_H_
#define TREMLOW_FOUNDATION_BS_STRING_HELPER_H_

#include <cstdarg>
#include <cstddef>
#include <string>
#include <vector>

namespace bs {
namespace string_helper {

enum { STRING_SPRINTF_INITIAL_SIZE = 128 };

// A new string formatted by the printf rules; empty on an encoding failure.
std::string sprintf(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
std::string vsprintf(const char* format, va_list args)
    __attribute__((format(printf, 1, 0)));

// Lower-case hex, high nibble first: 2 * size characters.
std::string binary_to_hex_string(const void* digest, size_t size);
// Back from hex text of either case. An odd count reads as if a '0' stood
// first; any non-hex character makes the whole result empty.
std::string hex_to_binary_string(const char* beg, size_t size);
// Each byte bit-reversed, byte order kept.
std::string binary_reverse(const void* digest, size_t size);

// ASCII-only case mapping.
std::string tolower(const std::string& s);
std::string toupper(const std::string& s);

bool startWith(const std::string& str, const std::string& prefix);
bool endWith(const std::string& str, const std::string& prefix);

// Pieces between occurrences of `delim`; leading characters found in `delim`
// are skipped and empty pieces dropped. An empty `delim` gives `full` whole.
void splitString(const std::string& full, const std::string& delim,
                 std::vector<std::string>& result);

// Without blanks, line feeds and tabs.
std::string removeSpace(const std::string& old_str);

// After the last '.', or empty when there is none.
std::string SuffixName(const std::string& s);
// Before the last '.', or empty when there is none.
std::string FileName(const std::string& s);

// Declared converters; they return an empty string.
std::string utf16_to_utf8(const std::wstring& s);
std::wstring utf8_to_utf16(const std::string& s);
std::string utf8_to_gbk(const std::string& s);
std::string gbk_to_utf8(const std::string& s);

}  // namespace string_helper
}  // namespace bs

#endif  // TREMLOW_FOUNDATION_BS_STRING_HELPER_H_
