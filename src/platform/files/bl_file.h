// Single-file helpers: existence, creation, deletion, size and type.
//
// Thread-safe: stateless free functions.

#ifndef TREMLOW_PLATFORM_FILES_BL_FILE_H_
#define TREMLOW_PLATFORM_FILES_BL_FILE_H_

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace bl {

enum BL_FILE_TYPE {
  BL_FILE_TYPE_UNKOWN = 0,  // unreadable status, pipe or another type
  BL_FILE_TYPE_DIRENT = 1,
  BL_FILE_TYPE_FILE = 2,
  BL_FILE_TYPE_LINK = 3,
  BL_FILE_TYPE_BLOCK = 4,
  BL_FILE_TYPE_CHAR = 5,
  BL_FILE_TYPE_SOCK = 6,
};

namespace BlFile {

// The path can be reached; a dangling link counts as absent.
bool BlFileIsExist(const std::string& path);
// The path itself exists; a final link is not followed.
bool BlFileOrLinkExist(const std::string& path);
// Creates the file when missing (contents kept) and sets mode 0640.
bool BlFileCreate(const std::string& path);
bool BlFileUnlink(const std::string& path);
// remove(3); logs the failure.
bool BlFileDelete(const std::string& path);
// Replaces path by a file holding exactly data: written beside it, synced
// and renamed over it, so a crash or a full disk leaves the old content,
// never an empty or short file. The new file gets mode, and owner and group
// when both are non-zero (best effort). False, with path untouched, when any
// step fails.
bool BlFileReplace(const std::string& path, const std::string& data,
                   mode_t mode, uid_t owner, gid_t group);
// As BlFileReplace, but the new file gets exactly owner and group, whatever
// they are (root's 0 included); when they cannot be set, false with path
// untouched.
bool BlFileReplaceAs(const std::string& path, const std::string& data,
                     mode_t mode, uid_t owner, gid_t group);
// The file that path names once its final component's symbolic links are
// followed, hop by hop (a relative link is taken from the directory of the
// link): path itself when it is no link or does not exist, the last target
// of a dangling link, "" for a loop or a link that cannot be read.
std::string BlFileResolveLink(const std::string& path);
// Size in bytes, links followed; -1 when the status cannot be read.
int64_t BlFileGetSize(const std::string& path);
// Type of the path itself, a final link not followed.
BL_FILE_TYPE BlGetFileType(const std::string& path);
// Writes all of data to fd, resuming after short and interrupted writes;
// false on the first error.
bool BlFileWriteAll(int fd, const std::string& data);

}  // namespace BlFile
}  // namespace bl

#endif  // TREMLOW_PLATFORM_FILES_BL_FILE_H_
