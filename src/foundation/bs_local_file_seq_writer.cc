#include "foundation/bs_local_file_seq_writer.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/log/bl_log.h"

namespace bs {

namespace {
BsStatus Closed() {
  return BsStatus(BS_ERROR_EBADF, "write failed, errno(%d)", EBADF);
}
}  // namespace

FileSeqWriterImpl::FileSeqWriterImpl(FILE* fd, bool close_with_fsync,
                                     bool append)
    : _fd(fd),
      _close_with_fsync(close_with_fsync),
      _append(append),
      _skip_tail(false),
      _write_behind(close_with_fsync) {
  if (_fd == nullptr) return;
  _stream_buf.reset(new char[kStreamBufSize]);
  // Without the larger buffer the stream still works, only slower.
  if (setvbuf(_fd, _stream_buf.get(), _IOFBF, kStreamBufSize) != 0) {
    _stream_buf.reset();
  }
}

FileSeqWriterImpl::~FileSeqWriterImpl() {
  if (_fd == nullptr) return;
  BsStatus s = _Finish();
  if (s.Failure()) {
    CommonLog(bl::BL_LOG_ERROR, 0, "", "", __FILE__, __LINE__, __FUNCTION__,
              "FileSeqWriterImpl close on delete failed: %s\n",
              s.ErrorDesc().c_str());
  }
}

BsStatus FileSeqWriterImpl::Write(const char* buf, size_t len) {
  if (_fd == nullptr) return Closed();
  if (len == 0) return BsStatusOk;
  errno = 0;
  size_t n = fwrite_unlocked(buf, 1, len, _fd);
  if (n != len) {
    int err = errno;
    return BsStatus(FailureFromErrno(err), "write failed, errno(%d)", err);
  }
  _skip_tail = false;
  // What the stream holds yet reaches the kernel with a later write-back.
  _write_behind.Wrote(fileno_unlocked(_fd), len);
  return BsStatusOk;
}

BsStatus FileSeqWriterImpl::Flush() {
  if (_fd == nullptr) return Closed();
  if (fflush_unlocked(_fd) != 0) {
    int err = errno;
    return BsStatus(FailureFromErrno(err), "flush failed, errno(%d)", err);
  }
  return BsStatusOk;
}

BsStatus FileSeqWriterImpl::Done() { return BsStatusOk; }

BsStatus FileSeqWriterImpl::TellSeek(int64_t& offset) {
  if (_fd == nullptr) {
    offset = -1;
    return Closed();
  }
  errno = 0;
  offset = ftello(_fd);
  if (offset < 0) {
    int err = errno;
    offset = -1;
    return BsStatus(FailureFromErrno(err), "lseek failed, errno(%u)\n",
                    static_cast<unsigned>(err));
  }
  return BsStatusOk;
}

BsStatus FileSeqWriterImpl::Truncate(int64_t offset) {
  if (_fd == nullptr) return Closed();
  // Buffered bytes flushed after the cut would grow the file again.
  BsStatus s = Flush();
  if (s.Failure()) return s;
  if (ftruncate(fileno_unlocked(_fd), offset) != 0) {
    int err = errno;
    return BsStatus(FailureFromErrno(err),
                    "truncate offset(%lu) failed, errno(%d)",
                    static_cast<unsigned long>(offset), err);
  }
  _skip_tail = false;
  return BsStatusOk;
}

BsStatus FileSeqWriterImpl::Skip(int64_t offset) {
  if (_fd == nullptr) return Closed();
  // Push out buffered data first, so that a failing write is not taken for
  // a seek that ran past the end.
  BsStatus s = Flush();
  if (s.Failure()) return s;
  if (fseeko(_fd, offset, SEEK_CUR) == 0) {
    _skip_tail = true;
    return BsStatusOk;
  }
  int kept = errno;
  off_t cur = ftello(_fd);
  struct stat st;
  bool is_block = fstat(fileno_unlocked(_fd), &st) == 0 && S_ISBLK(st.st_mode);
  off_t end = -1;
  if (cur >= 0 && fseeko(_fd, 0, SEEK_END) == 0) end = ftello(_fd);
  // A device cannot grow: a forward skip over its end stops at the end.
  // A failed backward skip stays a failure.
  if (offset > 0 && end >= 0 && (cur >= end || is_block)) {
    _skip_tail = true;
    return BsStatusOk;
  }
  if (end >= 0 && cur >= 0) fseeko(_fd, cur, SEEK_SET);
  return BsStatus(FailureFromErrno(kept),
                  "fseek skip offset(%lu) failed, errno(%d)",
                  static_cast<unsigned long>(offset), kept);
}

BsStatus FileSeqWriterImpl::Close() {
  if (_fd == nullptr) return BsStatusOk;
  return _Finish();
}

BsStatus FileSeqWriterImpl::_Finish() {
  BsStatus result;
  int fd = fileno_unlocked(_fd);
  if (fflush_unlocked(_fd) != 0) {
    int err = errno;
    result = BsStatus(FailureFromErrno(err), "flush failed, errno(%d)", err);
  }
  if (result.Ok() && _skip_tail && !_append) {
    off_t pos = ftello(_fd);
    struct stat st;
    if (pos > 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        pos > st.st_size && ftruncate(fd, pos) != 0) {
      int err = errno;
      result = BsStatus(FailureFromErrno(err),
                        "truncate offset(%lu) failed, errno(%d)",
                        static_cast<unsigned long>(pos), err);
    }
  }
  if (result.Ok() && _close_with_fsync && fsync(fd) != 0) {
    int err = errno;
    result = BsStatus(FailureFromErrno(err), "fsync failed, errno(%d)", err);
  }
  if (fclose(_fd) != 0 && result.Ok()) {
    int err = errno;
    result = BsStatus(FailureFromErrno(err), "close failed, errno(%d)", err);
  }
  _fd = nullptr;
  return result;
}

}  // namespace bs
