#include "store/file_reader.h"

#include <cstdint>
#include <limits>

#include "foundation/bs_error_code.h"
#include "foundation/bs_file_system.h"
#include "foundation/dedup/bs_murmur3.h"
#include "platform/log/bl_log.h"
#include "store/fs_file_flag.h"

namespace fs {

FileReader::FileReader() : _meta_buf(new char[kMetaBlockSize]), _meta_cur_seek(0), _meta_buf_len(0) {}

FileReader::~FileReader() = default;

bs::BsStatus FileReader::Init(const TransmitFileInfo& info) {
  _file_info = info;
  bs::BsStatus s = CheckSliceSize(_file_info.slice_size);
  if (s.Failure()) return s;
  uint8_t digest[bs::FingerPrint::kSize];
  bs::CalcZeroHash(_file_info.slice_size, digest);
  _zero_fp = bs::FingerPrint::FromBytes(digest);

  bs::BsFileSystem file_system;
  const int type = _file_info.data_type;
  if (type == FS_BACKUP_NONE || type == FS_BACKUP_FILE) {
    std::string path =
        type == FS_BACKUP_NONE ? _file_info.GetDataPath(_file_info.timestamp) : _file_info.GetFilePath();
    bs::FileSeqReader* reader = nullptr;
    s = file_system.MakeSeqReader(path, reader);
    if (s.Failure()) return s;
    _full_data_reader.reset(reader);
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "open file(%s) for full read success\n", path.c_str());
    return bs::BsStatusOk;
  }
  if (type != FS_BACKUP_FULL && type != FS_BACKUP_DIFF) {
    return bs::BsStatus(BS_ERROR_EINVAL, "the data type(%d) is abnormal\n", type);
  }

  bs::FileSeqReader* reader = nullptr;
  s = file_system.MakeSeqReader(_file_info.GetMetaPath(_file_info.timestamp), reader);
  if (s.Failure()) return s;
  _meta_reader.reset(reader);
  char buf[kMetaHeaderSize];
  size_t got = 0;
  s = _meta_reader->Read(buf, sizeof(buf), got);
  if (s.Failure() && s != bs::BsStatusIOF) return s;
  if (got < kMetaHeaderSize) {
    return bs::BsStatus(BS_ERROR_EINVAL, "read len %lu not expected.", static_cast<unsigned long>(got));
  }
  MetaHeader header = MetaHeader::Decode(buf);
  if (header.magic != kMetaMagic || header.version != 1 ||
      header.slice_size != static_cast<uint32_t>(_file_info.slice_size) ||
      header.compress != CompressOfFlag(_file_info.flag)) {
    return bs::BsStatus(BS_ERROR_EINVAL, "the head is abnormal");
  }
  if ((_file_info.flag & FS_FILE_FLAG_COMPRESS_LZO1X_1) != 0) {
    s = MakeLzoCompress(&_compress);
    if (s.Failure()) return s;
  }
  TraceLog(__FILE__, __LINE__, __FUNCTION__, "open file(%s) for diff read success\n",
           _file_info.GetDataPath(_file_info.timestamp).c_str());
  return bs::BsStatusOk;
}

bs::BsStatus FileReader::GetData(std::string& data, bool& is_zero) {
  is_zero = false;
  if (_full_data_reader) return _full_data_reader->Read(data);
  if (!_meta_reader) return bs::BsStatus(BS_ERROR_BAD_STATUS, "file reader is not initialised.");

  bs::BsStatus s = _loadMetaBuf();
  if (s.Failure()) return s;
  MetaData meta = DecodeMetaData(_meta_buf.get() + _meta_cur_seek);
  if (meta.hash.x[0] == _zero_fp.x[0] && meta.hash.x[1] == _zero_fp.x[1]) {
    _meta_cur_seek += kMetaRecordSize;
    is_zero = true;
    return bs::BsStatusOk;
  }
  // Checked before anything is read: the length sizes the read.
  const uint32_t slice_size = static_cast<uint32_t>(_file_info.slice_size);
  if (meta.len > slice_size ||
      meta.offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - meta.len ||
      meta.timestamp > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return bs::BsStatus(BS_ERROR_EINVAL, "record(%lu) of %s is abnormal: offset(%lu) len(%u) timestamp(%lu).",
                        static_cast<unsigned long>(_meta_cur_seek / kMetaRecordSize),
                        _file_info.GetMetaPath(_file_info.timestamp).c_str(),
                        static_cast<unsigned long>(meta.offset), meta.len,
                        static_cast<unsigned long>(meta.timestamp));
  }
  bs::FileRandomReader* reader = nullptr;
  s = _GetDataReader(static_cast<int64_t>(meta.timestamp), &reader);
  if (s.Failure()) return s;

  const bool compressed = _compress && meta.len < slice_size && (meta.reserve & kMetaReserveRawSlice) == 0;
  if (compressed) {
    s = _readStored(reader, meta, &_stored);
    if (s.Ok()) {
      s = _compress->Uncompress(reinterpret_cast<const uint8_t*>(_stored.data()), _stored.size(), slice_size,
                                &data);
    }
  } else {
    s = _readStored(reader, meta, &data);
  }
  if (s.Failure()) return s;
  _meta_cur_seek += kMetaRecordSize;
  return bs::BsStatusOk;
}

bs::BsStatus FileReader::_readStored(bs::FileRandomReader* reader, const MetaData& meta, std::string* out) {
  out->resize(meta.len);
  int64_t got = 0;
  bs::BsStatus s = reader->Read(out->empty() ? nullptr : &(*out)[0], meta.len, static_cast<int64_t>(meta.offset), got);
  if (s.Failure()) return s;
  if (got != static_cast<int64_t>(meta.len)) {
    return bs::BsStatus(BS_ERROR_EINVAL, "%s holds %ld of the %u bytes at offset(%lu).",
                        _file_info.GetDataPath(static_cast<int64_t>(meta.timestamp)).c_str(), static_cast<long>(got),
                        meta.len, static_cast<unsigned long>(meta.offset));
  }
  return bs::BsStatusOk;
}

bs::BsStatus FileReader::_loadMetaBuf() {
  if (_meta_cur_seek < _meta_buf_len) return bs::BsStatusOk;
  size_t len = 0;
  bs::BsStatus s = ReadMetaRecords(_meta_reader.get(), _file_info.GetMetaPath(_file_info.timestamp),
                                   _meta_buf.get(), kMetaBlockSize, &_meta_carry, &len,
                                   "FileReader::_loadMetaBuf read out len is zero.");
  if (s.Failure()) return s;
  _meta_buf_len = len;
  _meta_cur_seek = 0;
  return bs::BsStatusOk;
}

bs::BsStatus FileReader::_GetDataReader(int64_t timestamp, bs::FileRandomReader** reader) {
  auto it = _data_readers.find(timestamp);
  if (it != _data_readers.end()) {
    *reader = it->second.get();
    return bs::BsStatusOk;
  }
  bs::BsFileSystem file_system;
  bs::FileRandomReader* made = nullptr;
  bs::BsStatus s = file_system.MakeRandomReader(_file_info.GetDataPath(timestamp), made);
  if (s.Failure()) return s;
  _data_readers[timestamp].reset(made);
  *reader = made;
  return bs::BsStatusOk;
}

}  // namespace fs
