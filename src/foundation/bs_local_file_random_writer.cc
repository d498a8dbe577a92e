#include "foundation/bs_local_file_random_writer.h"

#include <errno.h>

#include "foundation/bs_local_file_io.h"
#include "platform/log/bl_log.h"

namespace bs {

namespace {
BsStatus Closed() {
  return BsStatus(BS_ERROR_EBADF, "write failed, errno(%d)", EBADF);
}
}  // namespace

FileRandomWriterImpl::FileRandomWriterImpl(int fd, bool close_with_fsync)
    : _fd(fd), _close_with_fsync(close_with_fsync), _write_behind(close_with_fsync) {}

FileRandomWriterImpl::~FileRandomWriterImpl() {
  if (_fd < 0) return;
  BsStatus s = _Finish();
  if (s.Failure()) {
    CommonLog(bl::BL_LOG_ERROR, 0, "", "", __FILE__, __LINE__, __FUNCTION__,
              "FileRandomWriterImpl close on delete failed: %s\n",
              s.ErrorDesc().c_str());
  }
}

BsStatus FileRandomWriterImpl::Write(const char* buf, size_t len,
                                     int64_t offset) {
  if (_fd < 0) return Closed();
  BsStatus s = LocalPwriteAll(_fd, buf, len, offset);
  if (s.Ok()) _write_behind.Wrote(_fd, len);
  return s;
}

BsStatus FileRandomWriterImpl::Flush() {
  if (_fd < 0) return Closed();
  return LocalFsync(_fd);
}

BsStatus FileRandomWriterImpl::Done() { return BsStatusOk; }

BsStatus FileRandomWriterImpl::Close() {
  if (_fd < 0) return BsStatusOk;
  return _Finish();
}

BsStatus FileRandomWriterImpl::_Finish() {
  BsStatus result;
  if (_close_with_fsync) result = LocalFsync(_fd);
  BsStatus closed = LocalClose(_fd);
  _fd = -1;
  return result.Failure() ? result : closed;
}

}  // namespace bs
