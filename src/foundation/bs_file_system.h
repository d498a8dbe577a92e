// BsFileSystem is the foundation library's access to the local file system:
// whole-file and directory operations, running a shell command, and the
// factories of the file streams (bs_file_stream.h). Regular files and block
// devices alike.
//
// Holds no open resources: build one on the stack where needed. Thread-safe
// in the sense that separate calls share nothing; the streams it makes belong
// to the caller, who deletes them. A failing factory hands out nothing and
// leaves its out-argument untouched. Every file it opens is close-on-exec:
// a command that System (or any other thread) runs meanwhile holds none.
#ifndef TREMLOW_FOUNDATION_BS_FILE_SYSTEM_H_
#define TREMLOW_FOUNDATION_BS_FILE_SYSTEM_H_

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/bs_file_stream.h"
#include "foundation/bs_file_system_types.h"
#include "foundation/bs_status.h"

namespace bs {

// Flag bits of the stream factories.
enum BsFileFlag {
  BS_FILE_FLAG_CREATE = 1,     // positional writer / access: create
  BS_FILE_FLAG_TRUNCATE = 2,   // positional writer / access: truncate
  BS_FILE_FLAG_SYNC_CLOSE = 4, // writers: sync when closed or deleted
  BS_FILE_FLAG_APPEND = 8,     // sequential writer: "a"
  BS_FILE_FLAG_UPDATE = 0x20,  // sequential writer: "rb+" unless APPEND
};

// ReadAll never returns more than this: a whole file travels in one message.
constexpr uint64_t kBsReadAllMaxBytes = 64ull * 1024 * 1024;

class BsFileSystem {
 public:
  BsFileSystem();
  explicit BsFileSystem(const std::string& scheme);
  virtual ~BsFileSystem();

  virtual BsStatus GetFsInfo(FsInfo& fs_info);
  // Opens with "w", writes all of `buf`, closes; a failing close is reported.
  virtual BsStatus WriteAll(const std::string& fname, const std::string& buf);
  // Replaces `buf` with the whole content. Fails on a read error, on a
  // directory, and when more than kBsReadAllMaxBytes would be read; `buf` is
  // then left as it was. A file of size 0 (such as those under /proc) reads
  // as empty unopened, unless it is a character device, which is read.
  virtual BsStatus ReadAll(const std::string& fname, std::string& buf);
  // Byte size; for a block device the device's capacity.
  virtual BsStatus FileSize(const std::string& fname, int64_t& size);
  virtual bool FileExist(const std::string& fname);
  virtual BsStatus Truncate(const std::string& path, int64_t off);
  // Runs `sh` as given (the caller quotes what it splices in).
  virtual BsStatus System(const std::string& sh, std::string& result);
  virtual BsStatus MkDir(const std::string& fname, bool all);
  virtual BsStatus RmDir(const std::string& fname, bool force);
  // Appends the entries (not "." and "..") with their lstat modes.
  virtual BsStatus GetChildren(const std::string& fname,
                               std::vector<DirChild>& children);
  virtual BsStatus Rename(const std::string& old_name,
                          const std::string& new_name);
  virtual BsStatus DelFile(const std::string& fname);
  virtual BsStatus GetEnv(const std::string& key, std::string& var);
  // From lstat: a symbolic link describes itself.
  virtual BsStatus GetAttr(const std::string& fname, BsFileAttr& attr);
  virtual BsStatus MakeSeqWriter(const std::string& fname, int flag,
                                 FileSeqWriter*& writer);
  virtual BsStatus MakeRandonWriter(const std::string& fname, int flag,
                                    FileRandomWriter*& writer);
  virtual BsStatus MakeSeqReader(const std::string& fname,
                                 FileSeqReader*& reader);
  virtual BsStatus MakeRandomReader(const std::string& fname,
                                    FileRandomReader*& reader);
  virtual BsStatus MakeRandomAccess(const std::string& fname, int flag,
                                    FileRandomAccess*& random_access);

  const std::string& Scheme() const { return _scheme; }

 private:
  std::string _scheme;
  std::string _os_type;
};

}  // namespace bs

#endif  // TREMLOW_FOUNDATION_BS_FILE_SYSTEM_H_
