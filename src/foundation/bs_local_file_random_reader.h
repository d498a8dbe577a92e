// Positional reader over a read-only, close-on-exec descriptor. Made by
// BsFileSystem::MakeRandomReader.
//
// Not thread-safe as an object; reads share no file position.
#ifndef TREMLOW_FOUNDATION_BS_LOCAL_FILE_RANDOM_READER_H_
#define TREMLOW_FOUNDATION_BS_LOCAL_FILE_RANDOM_READER_H_

#include "foundation/bs_file_stream.h"

namespace bs {

class FileRandomReaderImpl : public FileRandomReader {
 public:
  // Takes ownership of `fd`.
  explicit FileRandomReaderImpl(int fd);
  ~FileRandomReaderImpl() override;

  FileRandomReaderImpl(const FileRandomReaderImpl&) = delete;
  FileRandomReaderImpl& operator=(const FileRandomReaderImpl&) = delete;

  // Reads on after short reads and interruptions: short only where the
  // file ends, and Ok then.
  BsStatus Read(char* buf, size_t len, int64_t offset,
                int64_t& out_len) override;
  BsStatus Read(std::string& buf, size_t len, int64_t offset) override;

 private:
  int _fd;
};

}  // namespace bs

#endif  // TREMLOW_FOUNDATION_BS_LOCAL_FILE_RANDOM_READER_H_
