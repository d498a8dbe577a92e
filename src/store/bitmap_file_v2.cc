#include "store/bitmap_file_v2.h"

#include "foundation/bs_error_code.h"

namespace fs {

BitmapBackupWriterV2::BitmapBackupWriterV2() = default;

BitmapBackupWriterV2::~BitmapBackupWriterV2() = default;

bs::BsStatus BitmapBackupWriterV2::Init(const MakeBitmapWriterParam& param) {
  return _InitFiles(param, MakeStoreSeqWriter, &_data_writer, &_compress_writer);
}

bs::BsStatus BitmapBackupWriterV2::Write(size_t, const std::string& data) {
  const std::string* stored = nullptr;
  bs::BsStatus s = _Pack(data, _data_writer != nullptr, &stored);
  if (s.Failure()) return s;
  if (!_compress) return _data_writer->Write(stored->data(), stored->size());
  LzoMetaInfoV2 record;
  // A record of an unknown offset would point at other bytes.
  s = _data_writer->TellSeek(record.offset);
  if (s.Failure()) return s;
  s = _data_writer->Write(stored->data(), stored->size());
  if (s.Failure()) return s;
  record.len = static_cast<uint32_t>(stored->size());
  char bytes[kLzoMetaInfoV2Size];
  record.EncodeTo(bytes);
  return _compress_writer->Write(bytes, sizeof(bytes));
}

bs::BsStatus BitmapBackupWriterV2::Close() { return _CloseFiles(_data_writer.get(), _compress_writer.get()); }

SingleBitmapReaderV2::SingleBitmapReaderV2() : _valid_pos(0) {}

SingleBitmapReaderV2::~SingleBitmapReaderV2() = default;

bs::BsStatus SingleBitmapReaderV2::Init(const MakeSingleReaderParam& param) {
  return _InitFiles(param, &_data_reader, &_compress_meta_reader);
}

bs::BsStatus SingleBitmapReaderV2::Read(size_t pos, int64_t* offset, std::string* data) {
  if (!_data_reader) return bs::BsStatus(BS_ERROR_BAD_STATUS, "bitmap reader is not initialised.");
  *offset = static_cast<int64_t>(pos) * _slice_size;
  if (!_compress) {
    return _ReadSlice(_data_reader.get(), static_cast<int64_t>(_valid_pos) * _slice_size, _slice_size, data);
  }
  const int64_t record_at = static_cast<int64_t>(_valid_pos * kLzoMetaInfoV2Size);
  char bytes[kLzoMetaInfoV2Size];
  bool whole = false;
  bs::BsStatus s = _ReadIndexEntry(_compress_meta_reader.get(), record_at, bytes, sizeof(bytes), &whole);
  if (s.Failure()) return s;
  const LzoMetaInfoV2 record = LzoMetaInfoV2::Decode(bytes);
  if (!whole || record.len > _slice_size) return _BadIndexEntry(record_at, record.len);
  if (record.offset < 0) {
    return bs::BsStatus(BS_ERROR_PARAM, "index record at offset(%lu) of %s.lzo has a negative offset(%ld).",
                        static_cast<unsigned long>(record_at), _data_path.c_str(), static_cast<long>(record.offset));
  }
  return _ReadSlice(_data_reader.get(), record.offset, record.len, data);
}

void SingleBitmapReaderV2::UpdateValid(size_t pos) {
  if (Test(pos)) ++_valid_pos;
}

}  // namespace fs
