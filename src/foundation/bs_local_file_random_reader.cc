#include "foundation/bs_local_file_random_reader.h"

#include <unistd.h>

#include <memory>

#include "foundation/bs_local_file_io.h"

namespace bs {

FileRandomReaderImpl::FileRandomReaderImpl(int fd) : _fd(fd) {}

FileRandomReaderImpl::~FileRandomReaderImpl() {
  if (_fd >= 0) close(_fd);  // read-only: nothing can be lost
}

BsStatus FileRandomReaderImpl::Read(char* buf, size_t len, int64_t offset,
                                    int64_t& out_len) {
  size_t got = 0;
  BsStatus s = LocalPreadAll(_fd, buf, len, offset, &got);
  out_len = s.Ok() ? static_cast<int64_t>(got) : 0;
  return s;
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
