// Directory helpers: path text helpers (both "/" and "\" separate), creation
// of every missing level, recursive deletion, listings, sizes, free space,
// the running program's directory, moving and a mount test.
//
// Recursive walks descend only into real directories: a symbolic link is
// never followed out of the tree being walked.
//
// Thread-safe: stateless free functions; concurrent changes to overlapping
// trees race in the file system only.

#ifndef TREMLOW_PLATFORM_FILES_BL_DIRECTORY_H_
#define TREMLOW_PLATFORM_FILES_BL_DIRECTORY_H_

#include <cstdint>
#include <string>
#include <vector>

namespace bl {
namespace BlDirectory {

// Path text only, no file-system access.
std::string BlAppendBackSlash(const std::string& path);
std::string BlRemoveBackSlash(const std::string& path);
std::string BlGetParentPath(const std::string& path);
std::string BlGetCurrentPath(const std::string& path);
bool BlDirPathIsValid(const std::string& path);

// stat (links followed) says directory.
bool BlDirIsExist(const std::string& dir_path);
// Creates every missing level with mode 0750; true when the directory
// exists afterwards.
bool BlDirCreate(const std::string& create_path);
// Deletes a file, a link (not its target) or a whole tree.
bool BlDirDelete(const std::string& directory);
// Moves with "/bin/mv -f"; true when the source is gone and the
// destination exists afterwards.
bool BlDirMove(const std::string& old_pathname,
               const std::string& new_pathname);
// Directory of the running program, no trailing "/"; empty on failure.
std::string BlDirGetCurrent();
// One level: names (not paths) appended to the vectors.
bool BlDirGetSubDirsAndFiles(const std::string& dir_path,
                             std::vector<std::string>& dir_names,
                             std::vector<std::string>& file_names);
// Every non-directory at any depth, as full paths; a level's files come
// before those of its subdirectories.
bool BlGetFileNameList(const std::string& dir_path,
                       std::vector<std::string>& file_list);
// Sum of file sizes (apparent).
uint64_t BlDirGetSize(const std::string& dir_path, bool is_recursive);
// Allocated bytes (blocks x 512), always recursive.
uint64_t BlDirGetStorageSize(const std::string& dir_path);
// Either pointer may be null.
bool BlDirGetStorageInfo(const std::string& dir_path, uint64_t* total_size,
                         uint64_t* free_size);
// The resolved path is a mount point. The mount table is a parameter so
// tests can supply their own.
bool BlDirIsMounted(const std::string& path,
                    const std::string& mount_table = "/proc/mounts");

}  // namespace BlDirectory
}  // namespace bl

#endif  // TREMLOW_PLATFORM_FILES_BL_DIRECTORY_H_
