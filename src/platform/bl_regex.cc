#include "platform/bl_regex.h"

#include <regex.h>

namespace bl {
namespace BlRegex {

bool MatchConent(const std::string& content, const std::string& pattern) {
  regex_t re;
  if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NEWLINE | REG_NOSUB) !=
      0) {
    return false;
  }
  bool matched = regexec(&re, content.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  return matched;
}

}  // namespace BlRegex
}  // namespace bl
