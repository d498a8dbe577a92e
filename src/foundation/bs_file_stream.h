// Abstract sequential and positional file streams. The local file system
// (bs_file_system.h) hands them out; the caller owns and deletes them.
//
// Contracts every implementation keeps:
//  - a sequential Read returns BsStatusIOF exactly when it read nothing;
//  - a positional Read returns every byte asked for, short only where the
//    file ends (and Ok then: 0 bytes at or past the end), whatever lengths
//    the file system answers single reads with;
//  - a Write writes every byte or fails;
//  - a sequential writer's Skip leaves the skipped range unwritten;
//  - Close() of a writer reports whether the data reached the file (and the
//    disk, when the writer syncs on close); deleting an unclosed writer
//    closes it the same way.
//
// Not thread-safe: one stream object is used by one thread at a time.
#ifndef TREMLOW_FOUNDATION_BS_FILE_STREAM_H_
#define TREMLOW_FOUNDATION_BS_FILE_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/bs_status.h"

namespace bs {

class FileSeqWriter {
 public:
  virtual ~FileSeqWriter() = default;

  virtual BsStatus Write(const char* buf, size_t len) = 0;
  virtual BsStatus Flush() = 0;
  virtual BsStatus Done() = 0;
  // The operations below answer BS_ERROR_FUNCTION_NOT_IMPL unless overridden.
  virtual BsStatus TellSeek(int64_t& offset);
  virtual BsStatus Truncate(int64_t offset);
  virtual BsStatus Skip(int64_t offset);
  // Flushes (and syncs, when the writer was made to) and closes. Later
  // operations fail; a second Close is Ok.
  virtual BsStatus Close() = 0;
};

class FileRandomWriter {
 public:
  virtual ~FileRandomWriter() = default;

  virtual BsStatus Write(const char* buf, size_t len, int64_t offset) = 0;
  virtual BsStatus Flush() = 0;
  virtual BsStatus Done() = 0;
  // Syncs (when the writer was made to) and closes; a second Close is Ok.
  virtual BsStatus Close() = 0;
};

class FileSeqReader {
 public:
  virtual ~FileSeqReader() = default;

  virtual BsStatus Read(char* buf, size_t len, size_t& out_len) = 0;
  virtual BsStatus Skip(int64_t offset) = 0;
  // Replaces `buf` with the next block of at most READ_BUF_LEN bytes.
  virtual BsStatus Read(std::string& buf) = 0;

  static constexpr size_t READ_BUF_LEN = 131072;
};

class FileRandomReader {
 public:
  virtual ~FileRandomReader() = default;

  virtual BsStatus Read(char* buf, size_t len, int64_t offset,
                        int64_t& out_len) = 0;
  virtual BsStatus Read(std::string& buf, size_t len, int64_t offset) = 0;
};

// Offset comes before length here, unlike FileRandomWriter.
class FileRandomAccess {
 public:
  virtual ~FileRandomAccess() = default;

  virtual BsStatus Write(const char* buf, int64_t offset, size_t len) = 0;
  virtual BsStatus Read(char* buf, int64_t offset, size_t len,
                        size_t& out_len) = 0;
  virtual BsStatus Flush() = 0;
  virtual BsStatus Truncate(int64_t off) = 0;
};

}  // namespace bs

#endif  // TREMLOW_FOUNDATION_BS_FILE_STREAM_H_
