#include "store/bitmap_file_v1.h"

#include "foundation/bs_error_code.h"
#include "foundation/bs_file_system.h"
#include "foundation/bs_path_helper.h"

namespace fs {

namespace {

constexpr size_t kIndexEntrySize = 4;

}  // namespace

BitmapBackupWriterV1::BitmapBackupWriterV1() = default;

BitmapBackupWriterV1::~BitmapBackupWriterV1() = default;

bs::BsStatus BitmapBackupWriterV1::Init(const MakeBitmapWriterParam& param) {
  bs::BsStatus s = _InitCommon(param);
  if (s.Failure()) return s;
  std::string path = bs::path_helper::CombinePath(param.base_path, param.fname);
  s = MakeStoreRandomWriter(path, &_writer);
  if (s.Failure()) return s;
  if (!_compress) return bs::BsStatusOk;
  return MakeStoreRandomWriter(path + ".lzo", &_compress_meta_writer);
}

bs::BsStatus BitmapBackupWriterV1::Write(size_t offset, const std::string& data) {
  if (data.size() != _slice_size) {
    return bs::BsStatus(BS_ERROR_IO_FAILED, "input len(%lu) is abnormal.", static_cast<unsigned long>(data.size()));
  }
  if (!_writer) return bs::BsStatus(BS_ERROR_BAD_STATUS, "bitmap writer is not initialised.");
  const std::string* stored = nullptr;
  bs::BsStatus s = _Pack(data, &stored);
  if (s.Failure()) return s;
  s = _writer->Write(stored->data(), stored->size(), static_cast<int64_t>(offset));
  if (s.Failure() || !_compress) return s;
  char entry[kIndexEntrySize];
  EncodeFixed32(entry, static_cast<uint32_t>(stored->size()));
  return _compress_meta_writer->Write(entry, sizeof(entry),
                                      static_cast<int64_t>(offset / _slice_size * kIndexEntrySize));
}

bs::BsStatus BitmapBackupWriterV1::Close() {
  bs::BsStatus result;
  if (_writer) result = _writer->Close();
  if (_compress_meta_writer) {
    bs::BsStatus s = _compress_meta_writer->Close();
    if (result.Ok()) result = s;
  }
  return result;
}

SingleBitmapReaderV1::SingleBitmapReaderV1() = default;

SingleBitmapReaderV1::~SingleBitmapReaderV1() = default;

bs::BsStatus SingleBitmapReaderV1::Init(const MakeSingleReaderParam& param) {
  bs::BsStatus s = _InitCommon(param);
  if (s.Failure()) return s;
  return _OpenFiles(&_data_reader, &_compress_meta_reader);
}

bs::BsStatus SingleBitmapReaderV1::Read(size_t pos, int64_t* offset, std::string* data) {
  if (!_data_reader) return bs::BsStatus(BS_ERROR_BAD_STATUS, "bitmap reader is not initialised.");
  const int64_t at = static_cast<int64_t>(pos) * _slice_size;
  *offset = at;
  if (!_compress) return _ReadSlice(_data_reader.get(), at, _slice_size, data);
  const int64_t entry_at = static_cast<int64_t>(pos * kIndexEntrySize);
  char entry[kIndexEntrySize];
  int64_t got = 0;
  bs::BsStatus s = _compress_meta_reader->Read(entry, sizeof(entry), entry_at, got);
  if (s.Failure()) return s;
  // A partial entry is as good as none.
  uint32_t len = got == static_cast<int64_t>(sizeof(entry)) ? DecodeFixed32(entry) : 0;
  if (got != static_cast<int64_t>(sizeof(entry)) || len > _slice_size) {
    return bs::BsStatus(BS_ERROR_PARAM, "seek offset(%lu) is empty or len(%u) beyond slice size.",
                        static_cast<unsigned long>(entry_at), len);
  }
  return _ReadSlice(_data_reader.get(), at, len, data);
}

}  // namespace fs
