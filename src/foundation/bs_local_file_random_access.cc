#include "foundation/bs_local_file_random_access.h"

#include <errno.h>
#include <unistd.h>

#include "foundation/bs_local_file_io.h"
#include "platform/log/bl_log.h"

namespace bs {

FileRandomAccessImpl::FileRandomAccessImpl(int fd) : _fd(fd) {}

FileRandomAccessImpl::~FileRandomAccessImpl() {
  BsStatus s = LocalClose(_fd);
  if (s.Failure()) {
    CommonLog(bl::BL_LOG_ERROR, 0, "", "", __FILE__, __LINE__, __FUNCTION__,
              "FileRandomAccessImpl close on delete failed: %s\n",
              s.ErrorDesc().c_str());
  }
}

BsStatus FileRandomAccessImpl::Write(const char* buf, int64_t offset,
                                     size_t len) {
  return LocalPwriteAll(_fd, buf, len, offset);
}

BsStatus FileRandomAccessImpl::Read(char* buf, int64_t offset, size_t len,
                                    size_t& out_len) {
  BsStatus s = LocalPreadAll(_fd, buf, len, offset, &out_len);
  if (s.Failure()) out_len = 0;
  return s;
}

BsStatus FileRandomAccessImpl::Flush() { return LocalFsync(_fd); }

BsStatus FileRandomAccessImpl::Truncate(int64_t off) {
  if (ftruncate(_fd, static_cast<off_t>(off)) != 0) {
    int err = errno;
    return BsStatus(FailureFromErrno(err), "truncate failed, errno(%d)", err);
  }
  return BsStatusOk;
}

}  // namespace bs
