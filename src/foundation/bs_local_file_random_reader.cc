#include "foundation/bs_local_file_random_reader.h"

#include <errno.h>
#include <unistd.h>

#include <memory>

#include "platform/log/bl_log.h"

namespace bs {

FileRandomReaderImpl::FileRandomReaderImpl(int fd) : _fd(fd) {}

FileRandomReaderImpl::~FileRandomReaderImpl() {
  if (_fd >= 0) close(_fd);  // read-only: nothing can be lost
}

BsStatus FileRandomReaderImpl::Read(char* buf, size_t len, int64_t offset,
                                    int64_t& out_len) {
  const int max_retries = 5;
  for (int attempt = 1;; ++attempt) {
    out_len = 0;
    errno = 0;
    ssize_t n = pread(_fd, buf, len, static_cast<off_t>(offset));
    if (n < 0) {
      int err = errno;
      return BsStatus(FailureFromErrno(err), "read failed, errno(%d)", err);
    }
    out_len = n;
    if (static_cast<size_t>(n) == len || errno != EINTR ||
        attempt >= max_retries) {
      return BsStatusOk;
    }
    CommonLog(bl::BL_LOG_WARN, 0, "", "", __FILE__, __LINE__, __FUNCTION__,
              "FileRandomReaderImpl read offset(%lu) len(%lu) real len(%lu) "
              "interrupt.\n",
              static_cast<unsigned long>(offset),
              static_cast<unsigned long>(len), static_cast<unsigned long>(n));
  }
}

BsStatus FileRandomReaderImpl::Read(std::string& buf, size_t len,
                                    int64_t offset) {
  buf.clear();
  std::unique_ptr<char[]> tmp(new char[len > 0 ? len : 1]);
  int64_t got = 0;
  BsStatus s = Read(tmp.get(), len, offset, got);
  if (s.Ok() && got > 0) buf.append(tmp.get(), static_cast<size_t>(got));
  return s;
}

}  // namespace bs
