// Mount helpers for test bodies that already run in a private mount
// namespace (RunInPrivateNetns): a scratch tmpfs over a fixed directory,
// made first inside an overlay of its parent when the host lacks it, and a
// fixture text bound over a fixed file, a writable overlay of a fixed
// directory. Nothing reaches the host's tree.
//
// Each returns "" on success or a text describing what failed.
// Not thread-safe: call from the test body's thread.
#ifndef TREMLOW_TESTS_SUPPORT_PRIVATE_MOUNTS_H_
#define TREMLOW_TESTS_SUPPORT_PRIVATE_MOUNTS_H_

#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <string>

namespace private_mounts {

inline bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An overlay over dir whose upper layer lives on a tmpfs under scratch:
// dir is then writable in this namespace only, the host's copy untouched.
inline std::string WritableOverlay(const std::string& dir,
                                   const std::string& scratch) {
  const std::string layer = scratch + "/overlay";
  if (mkdir(layer.c_str(), 0700) != 0 ||
      mount("tmpfs", layer.c_str(), "tmpfs", 0, "mode=0700") != 0)
    return "tmpfs for the overlay of " + dir;
  const std::string upper = layer + "/upper";
  const std::string work = layer + "/work";
  if (mkdir(upper.c_str(), 0755) != 0 || mkdir(work.c_str(), 0700) != 0)
    return "overlay layers";
  const std::string opts =
      "lowerdir=" + dir + ",upperdir=" + upper + ",workdir=" + work;
  if (mount("overlay", dir.c_str(), "overlay", 0, opts.c_str()) != 0)
    return "overlay over " + dir;
  return std::string();
}

// An empty tmpfs over dir. A missing dir is made inside a writable overlay
// of its parent, so it exists in this namespace only.
inline std::string TmpfsOver(const std::string& dir,
                             const std::string& scratch) {
  if (!IsDir(dir)) {
    const std::string err =
        WritableOverlay(dir.substr(0, dir.rfind('/')), scratch);
    if (!err.empty()) return err;
    if (mkdir(dir.c_str(), 0755) != 0) return "mkdir " + dir;
  }
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "mode=0755") != 0)
    return "tmpfs over " + dir;
  return std::string();
}

// text bound over the existing file target.
inline std::string BindText(const std::string& text, const std::string& target,
                            const std::string& scratch_file) {
  FILE* f = fopen(scratch_file.c_str(), "w");
  if (f == nullptr) return "write " + scratch_file;
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  if (fclose(f) != 0 || !ok) return "write " + scratch_file;
  if (mount(scratch_file.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) !=
      0)
    return "bind over " + target;
  return std::string();
}

}  // namespace private_mounts

#endif  // TREMLOW_TESTS_SUPPORT_PRIVATE_MOUNTS_H_
