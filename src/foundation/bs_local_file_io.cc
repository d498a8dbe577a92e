#include "foundation/bs_local_file_io.h"

#include <errno.h>
#include <unistd.h>

namespace bs {

BsStatus LocalPwriteAll(int fd, const char* buf, size_t len, int64_t offset) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = pwrite(fd, buf + done, len - done,
                       static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : 0;
      return BsStatus(FailureFromErrno(err), "write failed, errno(%d)", err);
    }
    done += static_cast<size_t>(n);
  }
  return BsStatusOk;
}

BsStatus LocalPreadAll(int fd, char* buf, size_t len, int64_t offset,
                       size_t* out_len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = pread(fd, buf + done, len - done,
                      static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      *out_len = done;
      return BsStatus(FailureFromErrno(err), "read failed, errno(%d)", err);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  *out_len = done;
  return BsStatusOk;
}

BsStatus LocalFsync(int fd) {
  if (fsync(fd) != 0) {
    int err = errno;
    return BsStatus(FailureFromErrno(err), "flush failed, errno(%d)", err);
  }
  return BsStatusOk;
}

BsStatus LocalClose(int fd) {
  if (fd >= 0 && close(fd) != 0) {
    int err = errno;
    return BsStatus(FailureFromErrno(err), "close failed, errno(%d)", err);
  }
  return BsStatusOk;
}

}  // namespace bs
