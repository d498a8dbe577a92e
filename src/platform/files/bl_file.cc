#include "platform/files/bl_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/log/bl_log.h"

namespace bl {
namespace BlFile {

namespace {

// Hops of links followed before a chain counts as a loop (the kernel's own
// limit).
const int kMaxLinkHops = 40;

// Writes data to a new file beside path and renames it over path. exact:
// owner and group are set whatever they are and must take; otherwise only
// when both are non-zero, best effort. Ownership goes before the mode, since
// changing the owner may clear set-id bits.
bool Replace(const std::string& path, const std::string& data, mode_t mode,
             uid_t owner, gid_t group, bool exact) {
  if (path.empty()) return false;
  std::string tmpl = path + ".tmpXXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  if (exact) {
    struct stat st;
    ok = ::fstat(fd, &st) == 0 &&
         ((st.st_uid == owner && st.st_gid == group) ||
          ::fchown(fd, owner, group) == 0);
  } else if (owner != 0 && group != 0) {
    if (::fchown(fd, owner, group) != 0) {
      // Only root may hand a file to another owner.
    }
  }
  ok = ok && BlFileWriteAll(fd, data) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok || ::rename(name.data(), path.c_str()) != 0) {
    ::unlink(name.data());
    return false;
  }
  return true;
}

}  // namespace

bool BlFileIsExist(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

bool BlFileOrLinkExist(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool BlFileCreate(const std::string& path) {
  int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  ::fchmod(fd, 0640);
  ::close(fd);
  return true;
}

bool BlFileReplace(const std::string& path, const std::string& data,
                   mode_t mode, uid_t owner, gid_t group) {
  return Replace(path, data, mode, owner, group, false);
}

bool BlFileReplaceAs(const std::string& path, const std::string& data,
                     mode_t mode, uid_t owner, gid_t group) {
  return Replace(path, data, mode, owner, group, true);
}

std::string BlFileResolveLink(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return current;
    }
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n = ::readlink(current.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::string();
    std::string target(buf.data(), static_cast<size_t>(n));
    if (target[0] != '/') {
      std::string::size_type slash = current.rfind('/');
      if (slash != std::string::npos) {
        target = current.substr(0, slash + 1) + target;
      }
    }
    current = target;
  }
  return std::string();
}

bool BlFileUnlink(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

bool BlFileDelete(const std::string& path) {
  if (::remove(path.c_str()) == 0) return true;
  int err = errno;  // before building the log line can touch it
  BL_TRACE("remove file %s failed with error %d", path.c_str(), err);
  return false;
}

int64_t BlFileGetSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

BL_FILE_TYPE BlGetFileType(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    int err = errno;
    printf("failed to stat %s,err(%s)", path.c_str(), strerror(err));
    fflush(stdout);
    return BL_FILE_TYPE_UNKOWN;
  }
  if (S_ISLNK(st.st_mode)) return BL_FILE_TYPE_LINK;
  if (S_ISDIR(st.st_mode)) return BL_FILE_TYPE_DIRENT;
  if (S_ISREG(st.st_mode)) return BL_FILE_TYPE_FILE;
  if (S_ISBLK(st.st_mode)) return BL_FILE_TYPE_BLOCK;
  if (S_ISCHR(st.st_mode)) return BL_FILE_TYPE_CHAR;
  if (S_ISSOCK(st.st_mode)) return BL_FILE_TYPE_SOCK;
  return BL_FILE_TYPE_UNKOWN;
}

bool BlFileWriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace BlFile
}  // namespace bl
