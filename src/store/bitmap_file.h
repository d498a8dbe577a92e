// The bitmap slice store: per version T of file N under base directory B,
// the directory D = B/T holds the slices whose bits are set in the
// version's bitmap (bit i covers target bytes [i * slice, (i + 1) * slice)):
//   D/N.meta  a MetaHeader, then the bitmap as hex text (rest of the file);
//   D/N       the data file (layout by header version, bitmap_file_v1/v2);
//   D/N.lzo   the stored-length index, only when compressed.
// A stored length equal to the slice size means raw bytes; a smaller one an
// LZO1X-1 stream that decompresses to exactly one slice.
//
// BitmapBackupMaker makes the writer of one version and the reader over a
// list of versions; for a position set in several versions, the version
// listed last supplies the slice.
//
// Every object is used by one thread at a time; the store takes no locks.
#ifndef TREMLOW_STORE_BITMAP_FILE_H_
#define TREMLOW_STORE_BITMAP_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/bs_bitmap.h"
#include "foundation/bs_compress.h"
#include "foundation/bs_file_stream.h"
#include "foundation/bs_path_helper.h"
#include "foundation/bs_status.h"
#include "store/file_def.h"

namespace fs {

constexpr size_t kLzoMetaInfoV2Size = 16;

// One record of a version 2 index: where a stored slice lies in D/N.
struct LzoMetaInfoV2 {
  int64_t offset = 0;
  uint32_t len = 0;
  uint32_t reserve = 0;

  void EncodeTo(char* out) const;
  static LzoMetaInfoV2 Decode(const char* buf);
};

struct MakeBitmapWriterParam {
  std::string base_path;  // D
  std::string fname;      // N
  int32_t slice_size = 0;
  uint32_t compress_type = DATA_SET_COMPRESS_NONE;
};

struct MakeSingleReaderParam {
  std::string base_path;  // D
  std::string fname;      // N
  uint32_t compress_type = DATA_SET_COMPRESS_NONE;
  uint32_t slice_size = 0;
  std::string bitmap;  // hex text
};

// Writes the slices of one version. Write once per set bit, in bit order,
// with exactly slice_size bytes; then Close, whose status says whether the
// version reached its files. Deleting an unclosed writer closes it silently.
class BitmapBackupWriter {
 public:
  BitmapBackupWriter();
  virtual ~BitmapBackupWriter();

  BitmapBackupWriter(const BitmapBackupWriter&) = delete;
  BitmapBackupWriter& operator=(const BitmapBackupWriter&) = delete;

  virtual bs::BsStatus Init(const MakeBitmapWriterParam& param) = 0;
  // `offset` is the slice's target byte offset.
  virtual bs::BsStatus Write(size_t offset, const std::string& data) = 0;
  // Does nothing.
  virtual bs::BsStatus Truncate(size_t offset);
  virtual uint32_t Version() = 0;
  // Flushes and closes the files; the first failure is the result.
  virtual bs::BsStatus Close() = 0;

 protected:
  // Takes the slice size and compression type of `param` and, for LZO,
  // makes the compressor. A slice size outside (0, kMaxSliceSize] fails.
  bs::BsStatus _InitCommon(const MakeBitmapWriterParam& param);
  // Init of both layouts: _InitCommon, then D/N into *data and, when
  // compressed, D/N.lzo into *index, each opened by `make`.
  template <typename Writer>
  bs::BsStatus _InitFiles(const MakeBitmapWriterParam& param,
                          bs::BsStatus (*make)(const std::string&, std::unique_ptr<Writer>*),
                          std::unique_ptr<Writer>* data, std::unique_ptr<Writer>* index);
  // The start of every Write: `data` must be exactly one slice and the
  // writer initialised (`opened`). *stored is then the form of `data` to
  // store: the compressed bytes when compression shrinks them, else `data`
  // itself (so always without a compressor).
  bs::BsStatus _Pack(const std::string& data, bool opened, const std::string** stored);
  // Close of both layouts: closes D/N, then D/N.lzo (either may be null);
  // the first failure is the result.
  template <typename Writer>
  static bs::BsStatus _CloseFiles(Writer* data, Writer* index);

  uint32_t _compress_type;
  std::unique_ptr<bs::BsCompress> _compress;
  uint32_t _slice_size;
  std::string _packed;  // compressed form of the current slice
};

// Reads the slices of one version by bit position.
class SingleBitmapReader {
 public:
  SingleBitmapReader();
  virtual ~SingleBitmapReader();

  SingleBitmapReader(const SingleBitmapReader&) = delete;
  SingleBitmapReader& operator=(const SingleBitmapReader&) = delete;

  virtual bs::BsStatus Init(const MakeSingleReaderParam& param) = 0;
  // The slice of bit `pos` (which must be set) and its target offset.
  virtual bs::BsStatus Read(size_t pos, int64_t* offset, std::string* data) = 0;
  // Told of every position where some version supplied a slice.
  virtual void UpdateValid(size_t pos);

  bool Test(size_t pos) const;
  size_t BitSize() const;

 protected:
  // Init of both layouts: slice size, bit map and compressor, then D/N
  // into *data_reader and, when compressed, D/N.lzo into *index_reader.
  bs::BsStatus _InitFiles(const MakeSingleReaderParam& param,
                          std::unique_ptr<bs::FileRandomReader>* data_reader,
                          std::unique_ptr<bs::FileRandomReader>* index_reader);
  // Reads the index entry of `size` bytes at `at` into `entry`; *whole is
  // false when the index does not hold all of it (a partial entry is as
  // good as none, and `entry` is then zeroed).
  bs::BsStatus _ReadIndexEntry(bs::FileRandomReader* index, int64_t at, char* entry, size_t size, bool* whole);
  // The damage of an index entry at `at` that is missing or whose stored
  // length `len` is more than a slice.
  bs::BsStatus _BadIndexEntry(int64_t at, uint32_t len) const;
  // Reads the slice stored at `at` with stored length `len` (checked: at
  // most a slice) from `reader` into `data`, decompressing when shorter than
  // a slice. Anything but exactly one slice is damage.
  bs::BsStatus _ReadSlice(bs::FileRandomReader* reader, int64_t at, uint32_t len, std::string* data);

  std::unique_ptr<bs::BitMap> _bitmap;
  std::unique_ptr<bs::BsCompress> _compress;
  uint32_t _slice_size;
  std::string _data_path;  // D/N, for messages
  std::string _stored;     // compressed bytes of the current slice
};

// Reads a list of versions as one: every position once, in bit order, from
// the version listed last whose bit is set. Cannot be rewound.
class BitmapBackupReader {
 public:
  BitmapBackupReader();
  virtual ~BitmapBackupReader();

  BitmapBackupReader(const BitmapBackupReader&) = delete;
  BitmapBackupReader& operator=(const BitmapBackupReader&) = delete;

  // Opens every listed version found under `base`; missing ones are skipped
  // (logged). Versions of differing slice sizes are refused.
  virtual bs::BsStatus Init(const std::string& base, const std::string& fname,
                            const std::vector<int64_t>& timestamps);
  // The next slice and its target offset; BsStatusIOF after the last one.
  virtual bs::BsStatus Read(int64_t* offset, std::string* data);

  uint32_t SliceSize() const { return _slice_size; }
  bs::BsStatus makeSingleReader(const std::string& dir, const std::string& fname,
                                std::unique_ptr<SingleBitmapReader>* reader);
  void updateValid(size_t pos);

 private:
  std::vector<std::unique_ptr<SingleBitmapReader>> _readers;
  std::vector<int64_t> _timestamps;
  size_t _max_bit_size;
  size_t _cur_pos;
  uint32_t _slice_size;
};

class BitmapBackupMaker {
 public:
  // The writer of version info.timestamp (V2 with FS_FILE_FLAG_BACKUP_V2);
  // its Init status. On failure `writer` is null; else the caller owns it.
  static bs::BsStatus MakeWriter(const TransmitFileInfo& info, BitmapBackupWriter*& writer);
  // A reader over info.hex_bitmap_ts_list; on failure `reader` is null.
  static bs::BsStatus MakerReader(const TransmitFileInfo& info, BitmapBackupReader*& reader);
  // Writes D/N.meta: the header and `hex_bitmap`. The status of the close
  // when every write succeeded.
  static bs::BsStatus WriteMeta(const TransmitFileInfo& info, const std::string& hex_bitmap);
};

template <typename Writer>
bs::BsStatus BitmapBackupWriter::_InitFiles(const MakeBitmapWriterParam& param,
                                            bs::BsStatus (*make)(const std::string&, std::unique_ptr<Writer>*),
                                            std::unique_ptr<Writer>* data, std::unique_ptr<Writer>* index) {
  bs::BsStatus s = _InitCommon(param);
  if (s.Failure()) return s;
  const std::string path = bs::path_helper::CombinePath(param.base_path, param.fname);
  s = make(path, data);
  if (s.Failure()) return s;
  if (!_compress) return bs::BsStatusOk;
  return make(path + ".lzo", index);
}

template <typename Writer>
bs::BsStatus BitmapBackupWriter::_CloseFiles(Writer* data, Writer* index) {
  bs::BsStatus result;
  if (data != nullptr) result = data->Close();
  if (index != nullptr) {
    bs::BsStatus s = index->Close();
    if (result.Ok()) result = s;
  }
  return result;
}

}  // namespace fs

#endif  // TREMLOW_STORE_BITMAP_FILE_H_
