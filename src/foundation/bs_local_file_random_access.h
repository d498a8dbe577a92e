// Positional reader-writer over a descriptor. Made by
// BsFileSystem::MakeRandomAccess; used by the store formats.
//
// Not thread-safe as an object; operations share no file position.
#ifndef TREMLOW_FOUNDATION_BS_LOCAL_FILE_RANDOM_ACCESS_H_
#define TREMLOW_FOUNDATION_BS_LOCAL_FILE_RANDOM_ACCESS_H_

#include "foundation/bs_file_stream.h"

namespace bs {

class FileRandomAccessImpl : public FileRandomAccess {
 public:
  // Takes ownership of `fd`.
  explicit FileRandomAccessImpl(int fd);
  ~FileRandomAccessImpl() override;

  FileRandomAccessImpl(const FileRandomAccessImpl&) = delete;
  FileRandomAccessImpl& operator=(const FileRandomAccessImpl&) = delete;

  BsStatus Write(const char* buf, int64_t offset, size_t len) override;
  // Short only where the file ends, as FileRandomReaderImpl::Read.
  BsStatus Read(char* buf, int64_t offset, size_t len,
                size_t& out_len) override;
  // fsync of the descriptor.
  BsStatus Flush() override;
  BsStatus Truncate(int64_t off) override;

 private:
  int _fd;
};

}  // namespace bs

#endif  // TREMLOW_FOUNDATION_BS_LOCAL_FILE_RANDOM_ACCESS_H_
