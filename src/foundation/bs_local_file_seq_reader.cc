#include "foundation/bs_local_file_seq_reader.h"

#include <errno.h>

#include "platform/log/bl_log.h"

namespace bs {

FileSeqReaderImpl::FileSeqReaderImpl(FILE* fd) : _fd(fd) {}

FileSeqReaderImpl::~FileSeqReaderImpl() {
  if (_fd != nullptr) fclose(_fd);  // read-only: nothing can be lost
}

BsStatus FileSeqReaderImpl::Read(char* buf, size_t len, size_t& out_len) {
  out_len = 0;
  errno = 0;
  size_t got = fread_unlocked(buf, 1, len, _fd);
  while (got < len && !feof_unlocked(_fd) && ferror_unlocked(_fd)) {
    int err = errno;
    if (err != EINTR) {
      return BsStatus(FailureFromErrno(err), "read failed, errno(%d)", err);
    }
    CommonLog(bl::BL_LOG_WARN, 0, "", "", __FILE__, __LINE__, __FUNCTION__,
              "FileSeqReaderImpl read len(%lu) real len(%lu) left len(%lu) "
              "interrupt.\n",
              static_cast<unsigned long>(len), static_cast<unsigned long>(got),
              static_cast<unsigned long>(len - got));
    clearerr_unlocked(_fd);
    errno = 0;
    got += fread_unlocked(buf + got, 1, len - got, _fd);
  }
  out_len = got;
  return got == 0 ? BsStatusIOF : BsStatusOk;
}

BsStatus FileSeqReaderImpl::Skip(int64_t offset) {
  if (fseeko(_fd, offset, SEEK_CUR) != 0) {
    int err = errno;
    return BsStatus(FailureFromErrno(err), "read failed, errno(%d)", err);
  }
  return BsStatusOk;
}

BsStatus FileSeqReaderImpl::Read(std::string& buf) {
  buf.clear();
  char block[READ_BUF_LEN];
  size_t got = 0;
  BsStatus s = Read(block, sizeof(block), got);
  if (s.Ok()) buf.append(block, got);
  return s;
}

}  // namespace bs
