// Version 1 of the bitmap slice store: slice i lives at i * slice_size of
// the sparse data file D/N (unwritten slices are holes; a compressed slice
// fills only the front of its place), and the index D/N.lzo holds its
// stored length as a little-endian u32 at i * 4.
//
// Not thread-safe: one thread at a time.
#ifndef TREMLOW_STORE_BITMAP_FILE_V1_H_
#define TREMLOW_STORE_BITMAP_FILE_V1_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/bs_file_stream.h"
#include "store/bitmap_file.h"

namespace fs {

class BitmapBackupWriterV1 : public BitmapBackupWriter {
 public:
  BitmapBackupWriterV1();
  ~BitmapBackupWriterV1() override;

  bs::BsStatus Init(const MakeBitmapWriterParam& param) override;
  bs::BsStatus Write(size_t offset, const std::string& data) override;
  uint32_t Version() override { return 1; }
  bs::BsStatus Close() override;

 private:
  std::unique_ptr<bs::FileRandomWriter> _writer;
  std::unique_ptr<bs::FileRandomWriter> _compress_meta_writer;
};

class SingleBitmapReaderV1 : public SingleBitmapReader {
 public:
  SingleBitmapReaderV1();
  ~SingleBitmapReaderV1() override;

  bs::BsStatus Init(const MakeSingleReaderParam& param) override;
  bs::BsStatus Read(size_t pos, int64_t* offset, std::string* data) override;

 private:
  std::unique_ptr<bs::FileRandomReader> _compress_meta_reader;
  std::unique_ptr<bs::FileRandomReader> _data_reader;
};

}  // namespace fs

#endif  // TREMLOW_STORE_BITMAP_FILE_V1_H_
