// Version 2 of the bitmap slice store: the stored slices are packed one
// after another in D/N in bit order, so the slice of the k-th set bit (its
// rank) is the k-th stored one: at k * slice_size without compression, and
// where the 16-byte index record k of D/N.lzo (an LzoMetaInfoV2) says with
// it. The reader keeps the rank through UpdateValid.
//
// Not thread-safe: one thread at a time.
#ifndef TREMLOW_STORE_BITMAP_FILE_V2_H_
#define TREMLOW_STORE_BITMAP_FILE_V2_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/bs_file_stream.h"
#include "store/bitmap_file.h"

namespace fs {

class BitmapBackupWriterV2 : public BitmapBackupWriter {
 public:
  BitmapBackupWriterV2();
  ~BitmapBackupWriterV2() override;

  bs::BsStatus Init(const MakeBitmapWriterParam& param) override;
  // `offset` is not used: the order of the calls places the slices.
  bs::BsStatus Write(size_t offset, const std::string& data) override;
  uint32_t Version() override { return 2; }
  bs::BsStatus Close() override;

 private:
  std::unique_ptr<bs::FileSeqWriter> _data_writer;
  std::unique_ptr<bs::FileSeqWriter> _compress_writer;
};

class SingleBitmapReaderV2 : public SingleBitmapReader {
 public:
  SingleBitmapReaderV2();
  ~SingleBitmapReaderV2() override;

  bs::BsStatus Init(const MakeSingleReaderParam& param) override;
  bs::BsStatus Read(size_t pos, int64_t* offset, std::string* data) override;
  // Counts `pos` when this version's bit there is set.
  void UpdateValid(size_t pos) override;

 private:
  std::unique_ptr<bs::FileRandomReader> _compress_meta_reader;
  std::unique_ptr<bs::FileRandomReader> _data_reader;
  size_t _valid_pos;  // this version's set bits before the current position
};

}  // namespace fs

#endif  // TREMLOW_STORE_BITMAP_FILE_V2_H_
