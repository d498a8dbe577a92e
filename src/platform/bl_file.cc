#include "platform/bl_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/bl_log.h"

namespace bl {
namespace BlFile {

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

}  // namespace BlFile
}  // namespace bl
