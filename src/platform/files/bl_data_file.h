// BlDataFile is a raw file opened once and then read and written at
// explicit offsets.
//
// Thread-safety: opened with is_share true, every Read and Write holds the
// object's mutex across its seek and transfer, so one object may be shared.
// Otherwise the object is for one thread. Open and Close take no lock.

#ifndef TREMLOW_PLATFORM_FILES_BL_DATA_FILE_H_
#define TREMLOW_PLATFORM_FILES_BL_DATA_FILE_H_

#include <cstdint>
#include <string>

#include "platform/sync/bl_mutex.h"

namespace bl {

class BlDataFile {
 public:
  BlDataFile();
  virtual ~BlDataFile();

  BlDataFile(const BlDataFile&) = delete;
  BlDataFile& operator=(const BlDataFile&) = delete;

  // Creates the file (mode 0640) when missing, then opens it read-only or
  // read-write; any open file is closed first.
  bool Open(const std::string& file, bool is_read, bool is_share,
            bool is_direct_io);
  bool IsOpen() const;
  bool Close();
  std::string GetFilePath() const { return _volume_name; }
  // Current size from the file system; also stored.
  int64_t GetFileLength();

  // Writes all length bytes at offset.
  bool Write(const char* data, int64_t offset, int64_t length,
             int64_t* write_ret);
  // Reads up to length bytes at offset; short only at the end of the file.
  bool Read(char* data, int64_t offset, int64_t length, int64_t* read_ret);

 private:
  bool _DoWrite(const char* data, int64_t offset, int64_t length,
                int64_t* write_ret);
  bool _DoRead(char* data, int64_t offset, int64_t length, int64_t* read_ret);

  int _fd;
  int64_t _total_size;
  std::string _volume_name;
  bool _is_exclusive;
  // Held across each seek and transfer when _is_exclusive; the members are
  // not GUARDED_BY it, since an unshared object takes no lock.
  BlMutex _mutex;
};

}  // namespace bl

#endif  // TREMLOW_PLATFORM_FILES_BL_DATA_FILE_H_
