// Sequential writer over a buffered C stream: regular files and block
// devices. Made by BsFileSystem::MakeSeqWriter.
//
// Not thread-safe: the stream is driven with the unlocked stdio calls.
#ifndef TREMLOW_FOUNDATION_BS_LOCAL_FILE_SEQ_WRITER_H_
#define TREMLOW_FOUNDATION_BS_LOCAL_FILE_SEQ_WRITER_H_

#include <cstddef>
#include <cstdio>
#include <memory>

#include "foundation/bs_file_stream.h"
#include "foundation/bs_write_behind.h"

namespace bs {

class FileSeqWriterImpl : public FileSeqWriter {
 public:
  // Takes ownership of `fd`, on which no I/O may have happened yet. With
  // `close_with_fsync` closing flushes and syncs first. `append` tells that
  // `fd` was opened in append mode.
  FileSeqWriterImpl(FILE* fd, bool close_with_fsync, bool append = false);
  ~FileSeqWriterImpl() override;

  FileSeqWriterImpl(const FileSeqWriterImpl&) = delete;
  FileSeqWriterImpl& operator=(const FileSeqWriterImpl&) = delete;

  BsStatus Write(const char* buf, size_t len) override;
  BsStatus Flush() override;
  BsStatus Done() override;
  BsStatus TellSeek(int64_t& offset) override;
  BsStatus Truncate(int64_t offset) override;
  // Forward skips leave a hole. On a block device a skip past the end stops
  // at the end.
  BsStatus Skip(int64_t offset) override;
  // When the last operations were skips past the end of a regular file, the
  // file is extended to the position reached, so a zero tail is not lost.
  BsStatus Close() override;

 private:
  // Stream buffer size, one 128 KiB chunk: a write of whole buffers into
  // an empty stream buffer goes to the kernel without a copy, so uploads
  // of whole chunks are never copied twice; small writes are still batched.
  static constexpr size_t kStreamBufSize = 128 * 1024;

  BsStatus _Finish();

  FILE* _fd;
  bool _close_with_fsync;
  bool _append;
  bool _skip_tail;  // a skip came after the last write or truncate
  std::unique_ptr<char[]> _stream_buf;  // outlives the stream's fclose
  WriteBehind _write_behind;            // only for a writer that syncs on close
};

}  // namespace bs

#endif  // TREMLOW_FOUNDATION_BS_LOCAL_FILE_SEQ_WRITER_H_
