// Plain records of the local file system: file-system identity, file
// attributes and directory entries. Value types; no thread-safety concerns.
#ifndef TREMLOW_FOUNDATION_BS_FILE_SYSTEM_TYPES_H_
#define TREMLOW_FOUNDATION_BS_FILE_SYSTEM_TYPES_H_

#include <cstdint>
#include <string>

namespace bs {

struct FsInfo {
  std::string version;
  std::string os_type;
  std::string os_version;
  std::string scheme;
};

// File-type values for ModeIs().
enum BsFileType : uint32_t {
  BS_FILE_TYPE_MASK = 0xF000,
  BS_FILE_TYPE_REGULAR = 0x8000,
  BS_FILE_TYPE_DIRECTORY = 0x4000,
  BS_FILE_TYPE_BLOCK = 0x6000,
  BS_FILE_TYPE_LINK = 0xA000,
};

struct BsFileAttr {
  uint64_t size;
  uint64_t blocks;
  uint64_t atime;
  uint64_t mtime;
  uint64_t ctime;
  uint32_t blocksize;
  uint64_t ino;
  uint32_t mode;
  uint32_t uid;
  uint32_t gid;

  BsFileAttr()
      : size(0), blocks(0), atime(0), mtime(0), ctime(0), blocksize(512),
        ino(0), mode(0), uid(0), gid(0) {}

  // True when the file-type bits of the mode equal `flag`.
  bool ModeIs(int32_t flag) const {
    return (mode & BS_FILE_TYPE_MASK) == static_cast<uint32_t>(flag);
  }
  void SetMode(uint32_t flag) { mode = flag; }
};

struct DirChild {
  std::string fname;  // entry name, without the directory
  int32_t mode = 0;   // full mode as lstat reports it

  bool ModeIs(uint32_t flag) const {
    return (static_cast<uint32_t>(mode) & BS_FILE_TYPE_MASK) == flag;
  }
  void SetMode(uint32_t flag) { mode = static_cast<int32_t>(flag); }
};

}  // namespace bs

#endif  // TREMLOW_FOUNDATION_BS_FILE_SYSTEM_TYPES_H_
