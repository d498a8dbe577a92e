#include "foundation/bs_path_helper.h"

#include <libgen.h>

#include <vector>

namespace bs {
namespace path_helper {

std::string CombinePath(const std::string& path1, const std::string& path2,
                        const std::string& sep) {
  if (path1.empty()) return path2;
  if (path2.empty()) return path1;
  if (sep.empty()) return path1 + path2;
  const char c = sep[0];
  const bool tail = path1.back() == c;
  const bool head = path2.front() == c;
  if (tail && head) return path1.substr(0, path1.size() - 1) + path2;
  if (tail || head) return path1 + path2;
  return path1 + sep + path2;
}

namespace {

// basename/dirname may modify their argument: hand them a private copy of
// any length.
template <typename Fn>
std::string OnCopy(const std::string& path, Fn fn) {
  std::vector<char> copy(path.begin(), path.end());
  copy.push_back('\0');
  return std::string(fn(copy.data()));
}

}  // namespace

std::string BaseName(const std::string& fname, const std::string&) {
  return OnCopy(fname, [](char* p) { return ::basename(p); });
}

std::string BaseDir(const std::string& fname, const std::string&) {
  return OnCopy(fname, [](char* p) { return ::dirname(p); });
}

std::string FormartPath(const std::string&, const std::string&) {
  return std::string();
}

}  // namespace path_helper
}  // namespace bs
