// Matching a text against a POSIX extended regular expression.
//
// Thread-safety: stateless; the pattern is compiled on every call.
#ifndef TREMLOW_PLATFORM_BL_REGEX_H_
#define TREMLOW_PLATFORM_BL_REGEX_H_

#include <string>

namespace bl {
namespace BlRegex {

// True when pattern (extended syntax, newline-sensitive) matches anywhere in
// content; a pattern that does not compile gives false.
bool MatchConent(const std::string& content, const std::string& pattern);

}  // namespace BlRegex
}  // namespace bl

#endif  // TREMLOW_PLATFORM_BL_REGEX_H_
