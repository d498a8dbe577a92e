#include "controlplane/nv_url.h"

#include <vector>

std::string NvUrlHost(const std::string& url) {
  const size_t slash = url.find("//");
  if (slash == std::string::npos) return std::string();
  const size_t start = slash + 2;
  const size_t end = url.find('/', start);
  std::string authority = url.substr(
      start, end == std::string::npos ? std::string::npos : end - start);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return std::string();
    return authority.substr(1, close - 1);
  }
  const size_t colon = authority.find(':');
  // More than one ":" without brackets is a bare IPv6 address, no port.
  if (colon != std::string::npos && authority.find(':', colon + 1) == std::string::npos)
    authority.erase(colon);
  return authority;
}

std::string NvUrlFourthPiece(const std::string& url,
                             const std::string& separate_character) {
  if (separate_character.empty()) return std::string();
  std::vector<std::string> pieces;
  size_t pos = 0;
  while (pos <= url.size() && pieces.size() < 4) {
    size_t next = url.find(separate_character, pos);
    if (next == std::string::npos) next = url.size();
    if (next > pos) pieces.push_back(url.substr(pos, next - pos));
    pos = next + separate_character.size();
  }
  return pieces.size() < 4 ? std::string() : pieces[3];
}
