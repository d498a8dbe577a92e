#include "platform/files/bl_data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/bl_file.h"
#include "platform/log/bl_log.h"
#include "platform/sync/bl_auto_locker.h"

namespace bl {

namespace {

// The argument checks and the seek that open a read or a write at an offset.
// Lines are logged under the caller's name, where readers of the log look.
bool SeekToTransfer(const char* caller, int fd, const void* data,
                    int64_t offset, int64_t length, const int64_t* ret) {
  if (data == nullptr || offset < 0 || length <= 0 || ret == nullptr) {
    TraceLog(__FILE__, __LINE__, caller, "bad param");
    return false;
  }
  if (::lseek64(fd, offset, SEEK_SET) < 0) {
    TraceLog(__FILE__, __LINE__, caller, "failed to lseek offset = %lld",
             static_cast<long long>(offset));
    return false;
  }
  return true;
}

}  // namespace

// No file is held while _fd is negative: descriptor 0 is a valid file when
// the standard input was closed.
BlDataFile::BlDataFile() : _fd(-1), _total_size(0), _is_exclusive(false) {}

BlDataFile::~BlDataFile() { Close(); }

bool BlDataFile::Open(const std::string& file, bool is_read, bool is_share,
                      bool is_direct_io) {
  if (file.empty()) return false;
  Close();
  _volume_name = file;

  if (!BlFile::BlFileIsExist(file) && !BlFile::BlFileCreate(file)) {
    BL_TRACE("create file failed: volume name = %s", file.c_str());
    _volume_name.clear();
    return false;
  }

  int flags = O_CLOEXEC | (is_read ? O_RDONLY : (O_RDWR | O_CREAT));
  if (is_direct_io) flags |= O_DIRECT;
  int fd = ::open(file.c_str(), flags, 0640);
  if (fd < 0) {
    BL_TRACE("Open failed: volume name = %s", file.c_str());
    _volume_name.clear();
    return false;
  }
  _fd = fd;
  _total_size = BlFile::BlFileGetSize(file);
  _is_exclusive = is_share;
  return true;
}

bool BlDataFile::IsOpen() const { return _fd >= 0 && !_volume_name.empty(); }

bool BlDataFile::Close() {
  if (_fd >= 0) {
    ::close(_fd);
    _fd = -1;
    _volume_name.clear();
    _total_size = 0;
  }
  return true;
}

int64_t BlDataFile::GetFileLength() {
  _total_size = BlFile::BlFileGetSize(_volume_name);
  return _total_size;
}

bool BlDataFile::Write(const char* data, int64_t offset, int64_t length,
                       int64_t* write_ret) {
  if (_is_exclusive) {
    BlAutoLocker lock(&_mutex);
    return _DoWrite(data, offset, length, write_ret);
  }
  return _DoWrite(data, offset, length, write_ret);
}

bool BlDataFile::Read(char* data, int64_t offset, int64_t length,
                      int64_t* read_ret) {
  if (_is_exclusive) {
    BlAutoLocker lock(&_mutex);
    return _DoRead(data, offset, length, read_ret);
  }
  return _DoRead(data, offset, length, read_ret);
}

bool BlDataFile::_DoWrite(const char* data, int64_t offset, int64_t length,
                          int64_t* write_ret) {
  if (!SeekToTransfer(__FUNCTION__, _fd, data, offset, length, write_ret)) {
    return false;
  }
  *write_ret = 0;
  int64_t done = 0;
  while (done < length) {
    ssize_t n = ::write(_fd, data + done, static_cast<size_t>(length - done));
    if (n < 0 && errno == EINTR) {
      BL_TRACE("write operation was interrupted");
      continue;
    }
    if (n <= 0) {
      int err = errno;
      BL_TRACE(
          "failed to write offset =%lld, read_len =%d, errno =%d, "
          "write_ret= %lld",
          static_cast<long long>(offset), static_cast<int>(length), err,
          static_cast<long long>(n));
      return false;
    }
    done += n;
  }
  *write_ret = length;
  return true;
}

bool BlDataFile::_DoRead(char* data, int64_t offset, int64_t length,
                         int64_t* read_ret) {
  if (!SeekToTransfer(__FUNCTION__, _fd, data, offset, length, read_ret)) {
    return false;
  }
  *read_ret = 0;
  int64_t done = 0;
  while (done < length) {
    ssize_t n = ::read(_fd, data + done, static_cast<size_t>(length - done));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    if (n < 0) {
      BL_TRACE("failed to read offset =%lld, read_len =%d",
               static_cast<long long>(offset), static_cast<int>(length));
      return false;
    }
    done += n;
  }
  *read_ret = done;
  return true;
}

}  // namespace bl
