#include "platform/files/bl_directory.h"

#include <dirent.h>
#include <mntent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/bl_function.h"
#include "platform/files/bl_file.h"
#include "platform/log/bl_log.h"

namespace bl {
namespace BlDirectory {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsDotEntry(const char* name) {
  return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// Index of the last "/", or of the last "\" when there is no "/".
std::string::size_type LastSeparator(const std::string& path) {
  std::string::size_type pos = path.rfind('/');
  if (pos == std::string::npos) pos = path.rfind('\\');
  return pos;
}

// Entry kinds for the recursive walks, decided without following links:
// only a real directory is descended into.
enum EntryKind { kEntryOther, kEntryDir, kEntryFile };

EntryKind KindOf(const std::string& full_path, unsigned char d_type,
                 struct stat* st, bool* have_stat) {
  *have_stat = ::lstat(full_path.c_str(), st) == 0;
  if (*have_stat) {
    if (S_ISDIR(st->st_mode)) return kEntryDir;
    if (S_ISREG(st->st_mode)) return kEntryFile;
    return kEntryOther;
  }
  if (d_type == DT_DIR) return kEntryDir;
  if (d_type == DT_REG) return kEntryFile;
  return kEntryOther;
}

// Calls `visit` with the full path and the readdir entry of every child of
// `dir_path` but "." and "..".
bool ForEachChild(
    const std::string& dir_path,
    const std::function<void(const std::string&, const struct dirent&)>&
        visit) {
  std::string dir = BlAppendBackSlash(dir_path);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    int err = errno;
    // Both listings report under the one-level listing's name.
    TraceLog(__FILE__, __LINE__, "BlDirGetSubDirsAndFiles",
             "Open director[%s] failed, err:%d.", dir.c_str(), err);
    return false;
  }
  while (struct dirent* entry = ::readdir(d)) {
    if (IsDotEntry(entry->d_name)) continue;
    visit(dir + entry->d_name, *entry);
  }
  ::closedir(d);
  return true;
}

// One level of a tree, real directories apart from everything else.
bool ListLevelNoFollow(const std::string& dir_path,
                       std::vector<std::string>* dirs,
                       std::vector<std::string>* others) {
  return ForEachChild(
      dir_path, [&](const std::string& full, const struct dirent& entry) {
        struct stat st;
        bool have_stat = false;
        EntryKind kind = KindOf(full, entry.d_type, &st, &have_stat);
        (kind == kEntryDir ? dirs : others)->push_back(entry.d_name);
      });
}

uint64_t MeasureTree(const std::string& path, bool is_recursive, bool allocated,
                     bool follow_top) {
  struct stat st;
  int rc = follow_top ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return 0;
  if (S_ISREG(st.st_mode)) {
    return allocated ? static_cast<uint64_t>(st.st_blocks) * 512
                     : static_cast<uint64_t>(st.st_size);
  }
  if (!S_ISDIR(st.st_mode)) return 0;

  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return 0;
  uint64_t total = 0;
  while (struct dirent* entry = ::readdir(d)) {
    if (IsDotEntry(entry->d_name)) continue;
    std::string full = path + "/" + entry->d_name;
    struct stat est;
    bool have_stat = false;
    EntryKind kind = KindOf(full, entry->d_type, &est, &have_stat);
    if (!have_stat) continue;
    if (kind == kEntryDir) {
      if (is_recursive) total += MeasureTree(full, true, allocated, false);
    } else if (kind == kEntryFile) {
      total += allocated ? static_cast<uint64_t>(est.st_blocks) * 512
                         : static_cast<uint64_t>(est.st_size);
    }
  }
  ::closedir(d);
  return total;
}

// The recursion reports under the public name, as callers know it.
const char kDeleteName[] = "BlDirDelete";

bool DeleteTree(const std::string& path) {
  if (!BlFile::BlFileOrLinkExist(path)) return true;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    TraceLog(__FILE__, __LINE__, kDeleteName, "get directory stat error:%s",
             path.c_str());
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) {
      int err = errno;
      TraceLog(__FILE__, __LINE__, kDeleteName,
               "unlink file %s failed with error %d", path.c_str(), err);
      return false;
    }
    return true;
  }
  if (S_ISREG(st.st_mode)) {
    if (::remove(path.c_str()) != 0) {
      int err = errno;
      TraceLog(__FILE__, __LINE__, kDeleteName,
               "remove file %s failed with error %d", path.c_str(), err);
      return false;
    }
    return true;
  }
  if (S_ISDIR(st.st_mode)) {
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return errno == ENOENT;
    while (struct dirent* entry = ::readdir(d)) {
      if (IsDotEntry(entry->d_name)) continue;
      DeleteTree(path + "/" + entry->d_name);
    }
    ::closedir(d);
    if (::rmdir(path.c_str()) != 0) {
      int err = errno;
      TraceLog(__FILE__, __LINE__, kDeleteName,
               "remove dir %s failed with error %d", path.c_str(), err);
      return false;
    }
    return true;
  }
  TraceLog(__FILE__, __LINE__, kDeleteName, "unknown file type!");
  return false;
}

}  // namespace

std::string BlAppendBackSlash(const std::string& path) {
  if (path.empty() || IsSeparator(path.back())) return path;
  return path + "/";
}

std::string BlRemoveBackSlash(const std::string& path) {
  if (path.empty() || !IsSeparator(path.back())) return path;
  return path.substr(0, path.size() - 1);
}

std::string BlGetParentPath(const std::string& path) {
  std::string p = BlRemoveBackSlash(path);
  std::string::size_type pos = LastSeparator(p);
  if (pos == std::string::npos) return std::string();
  return p.substr(0, pos);
}

std::string BlGetCurrentPath(const std::string& path) {
  std::string p = BlRemoveBackSlash(path);
  std::string::size_type pos = LastSeparator(p);
  if (pos == std::string::npos) return p;
  return p.substr(pos + 1);
}

bool BlDirPathIsValid(const std::string&) { return true; }

bool BlDirIsExist(const std::string& dir_path) {
  struct stat st;
  return ::stat(dir_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool BlDirCreate(const std::string& create_path) {
  if (create_path.empty()) return false;
  std::string path = create_path;
  if (!IsSeparator(path.back())) path.push_back('/');

  for (std::string::size_type i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    std::string level = path.substr(0, i);
    if (BlDirIsExist(level)) continue;
    if (::mkdir(level.c_str(), 0750) != 0) {
      std::string out;
      BlFunction::ExeSystem("mkdir -p -- " + BlFunction::ShellQuote(path),
                            &out);
      // The command's own report is not trusted: only the result counts.
      return BlDirIsExist(path);
    }
  }
  return true;
}

bool BlDirDelete(const std::string& directory) { return DeleteTree(directory); }

bool BlDirMove(const std::string& old_pathname,
               const std::string& new_pathname) {
  if (old_pathname.empty() || new_pathname.empty()) return false;
  std::string out;
  if (!BlFunction::ExeSystem("/bin/mv -f -- " +
                                 BlFunction::ShellQuote(old_pathname) + " " +
                                 BlFunction::ShellQuote(new_pathname),
                             &out)) {
    return false;
  }
  // mv's output says nothing reliable; the source must be gone and the
  // destination present.
  return !BlFile::BlFileOrLinkExist(old_pathname) &&
         BlFile::BlFileOrLinkExist(new_pathname);
}

std::string BlDirGetCurrent() {
  char buf[1024];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return std::string();
  std::string exe(buf, static_cast<size_t>(n));
  std::string::size_type pos = exe.rfind('/');
  if (pos == std::string::npos) return std::string();
  return exe.substr(0, pos);
}

bool BlDirGetSubDirsAndFiles(const std::string& dir_path,
                             std::vector<std::string>& dir_names,
                             std::vector<std::string>& file_names) {
  return ForEachChild(
      dir_path, [&](const std::string& full, const struct dirent& entry) {
        struct stat st;
        bool is_dir = entry.d_type == DT_DIR;
        if (::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
          is_dir = true;
        }
        (is_dir ? dir_names : file_names).push_back(entry.d_name);
      });
}

bool BlGetFileNameList(const std::string& dir_path,
                       std::vector<std::string>& file_list) {
  std::vector<std::string> dirs;
  std::vector<std::string> others;
  if (!ListLevelNoFollow(dir_path, &dirs, &others)) {
    BL_TRACE("BlDirGetSubDirsAndFiles failed: dir_path =%s",
             BlAppendBackSlash(dir_path).c_str());
    return false;
  }
  std::string dir = BlAppendBackSlash(dir_path);
  // A link is listed as an entry of its own and never walked through, so
  // the walk cannot loop or leave the tree.
  for (const std::string& name : others) file_list.push_back(dir + name);
  for (const std::string& name : dirs) {
    std::string sub = BlRemoveBackSlash(dir_path) + "/" + name;
    if (!BlGetFileNameList(sub, file_list)) {
      BL_TRACE("BlDirGetAllFiles failed: dir_path = %s", sub.c_str());
    }
  }
  return true;
}

uint64_t BlDirGetSize(const std::string& dir_path, bool is_recursive) {
  return MeasureTree(dir_path, is_recursive, false, true);
}

uint64_t BlDirGetStorageSize(const std::string& dir_path) {
  return MeasureTree(dir_path, true, true, true);
}

bool BlDirGetStorageInfo(const std::string& dir_path, uint64_t* total_size,
                         uint64_t* free_size) {
  struct statfs sf;
  if (::statfs(dir_path.c_str(), &sf) != 0) {
    fputs("statfs failed!/n", stderr);
    return false;
  }
  uint64_t bsize = static_cast<uint64_t>(sf.f_bsize);
  if (total_size != nullptr) {
    *total_size = static_cast<uint64_t>(sf.f_blocks) * bsize;
  }
  if (free_size != nullptr) {
    *free_size = static_cast<uint64_t>(sf.f_bfree) * bsize;
  }
  return true;
}

bool BlDirIsMounted(const std::string& path, const std::string& mount_table) {
  if (path.empty()) return false;
  std::string resolved;
  BlFunction::ExeSystem("readlink -e -- " + BlFunction::ShellQuote(path),
                        &resolved);
  std::string::size_type eol = resolved.find('\n');
  if (eol != std::string::npos) resolved.erase(eol);
  // "/" itself is a mount point; stripping its only separator would lose it.
  if (resolved.size() > 1) resolved = BlRemoveBackSlash(resolved);
  if (resolved.empty()) return false;

  FILE* table = ::setmntent(mount_table.c_str(), "r");
  if (table == nullptr) return false;
  bool found = false;
  struct mntent entry;
  char buf[4096];
  while (::getmntent_r(table, &entry, buf, sizeof(buf)) != nullptr) {
    if (resolved == entry.mnt_dir) {
      found = true;
      break;
    }
  }
  ::endmntent(table);
  return found && ::access(resolved.c_str(), F_OK) == 0;
}

}  // namespace BlDirectory
}  // namespace bl
