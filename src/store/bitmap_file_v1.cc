#include "store/bitmap_file_v1.h"

#include "foundation/bs_error_code.h"

namespace fs {

namespace {

constexpr size_t kIndexEntrySize = 4;

}  // namespace

BitmapBackupWriterV1::BitmapBackupWriterV1() = default;

BitmapBackupWriterV1::~BitmapBackupWriterV1() = default;

bs::BsStatus BitmapBackupWriterV1::Init(const MakeBitmapWriterParam& param) {
  return _InitFiles(param, MakeStoreRandomWriter, &_writer, &_compress_meta_writer);
}

bs::BsStatus BitmapBackupWriterV1::Write(size_t offset, const std::string& data) {
  const std::string* stored = nullptr;
  bs::BsStatus s = _Pack(data, _writer != nullptr, &stored);
  if (s.Failure()) return s;
  s = _writer->Write(stored->data(), stored->size(), static_cast<int64_t>(offset));
  if (s.Failure() || !_compress) return s;
  char entry[kIndexEntrySize];
  EncodeFixed32(entry, static_cast<uint32_t>(stored->size()));
  return _compress_meta_writer->Write(entry, sizeof(entry),
                                      static_cast<int64_t>(offset / _slice_size * kIndexEntrySize));
}

bs::BsStatus BitmapBackupWriterV1::Close() { return _CloseFiles(_writer.get(), _compress_meta_writer.get()); }

SingleBitmapReaderV1::SingleBitmapReaderV1() = default;

SingleBitmapReaderV1::~SingleBitmapReaderV1() = default;

bs::BsStatus SingleBitmapReaderV1::Init(const MakeSingleReaderParam& param) {
  return _InitFiles(param, &_data_reader, &_compress_meta_reader);
}

bs::BsStatus SingleBitmapReaderV1::Read(size_t pos, int64_t* offset, std::string* data) {
  if (!_data_reader) return bs::BsStatus(BS_ERROR_BAD_STATUS, "bitmap reader is not initialised.");
  const int64_t at = static_cast<int64_t>(pos) * _slice_size;
  *offset = at;
  if (!_compress) return _ReadSlice(_data_reader.get(), at, _slice_size, data);
  const int64_t entry_at = static_cast<int64_t>(pos * kIndexEntrySize);
  char entry[kIndexEntrySize];
  bool whole = false;
  bs::BsStatus s = _ReadIndexEntry(_compress_meta_reader.get(), entry_at, entry, sizeof(entry), &whole);
  if (s.Failure()) return s;
  const uint32_t len = DecodeFixed32(entry);
  if (!whole || len > _slice_size) return _BadIndexEntry(entry_at, len);
  return _ReadSlice(_data_reader.get(), at, len, data);
}

}  // namespace fs
