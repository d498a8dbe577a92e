// Sequential reader over a buffered C stream. Made by
// BsFileSystem::MakeSeqReader.
//
// Not thread-safe: the stream is driven with the unlocked stdio calls.
#ifndef TREMLOW_FOUNDATION_BS_LOCAL_FILE_SEQ_READER_H_
#define TREMLOW_FOUNDATION_BS_LOCAL_FILE_SEQ_READER_H_

#include <cstdio>

#include "foundation/bs_file_stream.h"

namespace bs {

class FileSeqReaderImpl : public FileSeqReader {
 public:
  // Takes ownership of `fd`.
  explicit FileSeqReaderImpl(FILE* fd);
  ~FileSeqReaderImpl() override;

  FileSeqReaderImpl(const FileSeqReaderImpl&) = delete;
  FileSeqReaderImpl& operator=(const FileSeqReaderImpl&) = delete;

  // Reads up to `len` bytes, resuming after interruptions; BsStatusIOF when
  // nothing was read.
  BsStatus Read(char* buf, size_t len, size_t& out_len) override;
  BsStatus Skip(int64_t offset) override;
  BsStatus Read(std::string& buf) override;

 private:
  FILE* _fd;
};

}  // namespace bs

#endif  // TREMLOW_FOUNDATION_BS_LOCAL_FILE_SEQ_READER_H_
