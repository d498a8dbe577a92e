// Stateless path helpers. Safe to call from any thread.
#ifndef TREMLOW_FOUNDATION_BS_PATH_HELPER_H_
#define TREMLOW_FOUNDATION_BS_PATH_HELPER_H_

#include <string>

namespace bs {
namespace path_helper {

// Joins two parts with one separator at the seam (only sep[0] is compared).
std::string CombinePath(const std::string& path1, const std::string& path2,
                        const std::string& sep = "/");
// POSIX basename and dirname of a private copy; `sep` is not used.
std::string BaseName(const std::string& fname, const std::string& sep = "/");
std::string BaseDir(const std::string& fname, const std::string& sep = "/");
// Declared normaliser; returns an empty string.
std::string FormartPath(const std::string& path, const std::string& sep = "/");

}  // namespace path_helper
}  // namespace bs

#endif  // TREMLOW_FOUNDATION_BS_PATH_HELPER_H_
