// Positional writer over a file descriptor: regular files and block
// devices. Made by BsFileSystem::MakeRandonWriter.
//
// Not thread-safe as an object; positional writes share no file position,
// so separate writers on one file are independent.
#ifndef TREMLOW_FOUNDATION_BS_LOCAL_FILE_RANDOM_WRITER_H_
#define TREMLOW_FOUNDATION_BS_LOCAL_FILE_RANDOM_WRITER_H_

#include "foundation/bs_file_stream.h"
#include "foundation/bs_write_behind.h"

namespace bs {

class FileRandomWriterImpl : public FileRandomWriter {
 public:
  // Takes ownership of `fd`; with `close_with_fsync` closing syncs first.
  FileRandomWriterImpl(int fd, bool close_with_fsync);
  ~FileRandomWriterImpl() override;

  FileRandomWriterImpl(const FileRandomWriterImpl&) = delete;
  FileRandomWriterImpl& operator=(const FileRandomWriterImpl&) = delete;

  BsStatus Write(const char* buf, size_t len, int64_t offset) override;
  // fsync of the descriptor.
  BsStatus Flush() override;
  BsStatus Done() override;
  BsStatus Close() override;

 private:
  BsStatus _Finish();

  int _fd;
  bool _close_with_fsync;
  WriteBehind _write_behind;  // only for a writer that syncs on close
};

}  // namespace bs

#endif  // TREMLOW_FOUNDATION_BS_LOCAL_FILE_RANDOM_WRITER_H_
