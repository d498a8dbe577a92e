#include "store/bitmap_file_v2.h"

#include "foundation/bs_error_code.h"
#include "foundation/bs_file_system.h"
#include "foundation/bs_path_helper.h"

namespace fs {

BitmapBackupWriterV2::BitmapBackupWriterV2() = default;

BitmapBackupWriterV2::~BitmapBackupWriterV2() = default;

bs::BsStatus BitmapBackupWriterV2::Init(const MakeBitmapWriterParam& param) {
  bs::BsStatus s = _InitCommon(param);
  if (s.Failure()) return s;
  std::string path = bs::path_helper::CombinePath(param.base_path, param.fname);
  s = MakeStoreSeqWriter(path, &_data_writer);
  if (s.Failure()) return s;
  if (!_compress) return bs::BsStatusOk;
  return MakeStoreSeqWriter(path + ".lzo", &_compress_writer);
}

bs::BsStatus BitmapBackupWriterV2::Write(size_t, const std::string& data) {
  if (data.size() != _slice_size) {
    return bs::BsStatus(BS_ERROR_IO_FAILED, "input len(%lu) is abnormal.", static_cast<unsigned long>(data.size()));
  }
  if (!_data_writer) return bs::BsStatus(BS_ERROR_BAD_STATUS, "bitmap writer is not initialised.");
  if (!_compress) return _data_writer->Write(data.data(), data.size());
  const std::string* stored = nullptr;
  bs::BsStatus s = _Pack(data, &stored);
  if (s.Failure()) return s;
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

bs::BsStatus BitmapBackupWriterV2::Close() {
  bs::BsStatus result;
  if (_data_writer) result = _data_writer->Close();
  if (_compress_writer) {
    bs::BsStatus s = _compress_writer->Close();
    if (result.Ok()) result = s;
  }
  return result;
}

SingleBitmapReaderV2::SingleBitmapReaderV2() : _valid_pos(0) {}

SingleBitmapReaderV2::~SingleBitmapReaderV2() = default;

bs::BsStatus SingleBitmapReaderV2::Init(const MakeSingleReaderParam& param) {
  bs::BsStatus s = _InitCommon(param);
  if (s.Failure()) return s;
  return _OpenFiles(&_data_reader, &_compress_meta_reader);
}

bs::BsStatus SingleBitmapReaderV2::Read(size_t pos, int64_t* offset, std::string* data) {
  if (!_data_reader) return bs::BsStatus(BS_ERROR_BAD_STATUS, "bitmap reader is not initialised.");
  *offset = static_cast<int64_t>(pos) * _slice_size;
  if (!_compress) {
    return _ReadSlice(_data_reader.get(), static_cast<int64_t>(_valid_pos) * _slice_size, _slice_size, data);
  }
  const int64_t record_at = static_cast<int64_t>(_valid_pos * kLzoMetaInfoV2Size);
  char bytes[kLzoMetaInfoV2Size];
  int64_t got = 0;
  bs::BsStatus s = _compress_meta_reader->Read(bytes, sizeof(bytes), record_at, got);
  if (s.Failure()) return s;
  // A partial record is as good as none.
  LzoMetaInfoV2 record;
  if (got == static_cast<int64_t>(sizeof(bytes))) record = LzoMetaInfoV2::Decode(bytes);
  if (got != static_cast<int64_t>(sizeof(bytes)) || record.len > _slice_size) {
    return bs::BsStatus(BS_ERROR_PARAM, "seek offset(%lu) is empty or len(%u) beyond slice size.",
                        static_cast<unsigned long>(record_at), record.len);
  }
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
