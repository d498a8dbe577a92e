#include "store/file_writer.h"

#include <memory>

#include "foundation/bs_error_code.h"
#include "foundation/bs_file_system.h"
#include "foundation/bs_path_helper.h"
#include "platform/bl_util.h"
#include "platform/files/bl_directory.h"
#include "platform/log/bl_log.h"
#include "store/fs_file_flag.h"

namespace fs {

FileWriter::FileWriter() = default;

FileWriter::~FileWriter() = default;

bs::BsStatus FileWriter::Init(const TransmitFileInfo& info) {
  _file_info = info;
  // A negative size would read back as gigabytes per slice.
  bs::BsStatus s = CheckSliceSize(_file_info.slice_size);
  if (s.Failure()) return s;
  std::string dir = bs::path_helper::CombinePath(_file_info.local_base_path,
                                                 bl::BlUtil::BlNumToString(_file_info.timestamp));
  if (!bl::BlDirectory::BlDirIsExist(dir)) bl::BlDirectory::BlDirCreate(dir);

  const int type = _file_info.data_type;
  if (type == FS_BACKUP_DIFF) {
    s = _CreateMetaReader();
    if (s.Failure()) return s;
  } else if (type != FS_BACKUP_NONE && type != FS_BACKUP_FULL) {
    return bs::BsStatus(BS_ERROR_EPROTONOSUPPORT, "data type %u not support.", static_cast<unsigned>(type));
  }
  if (type == FS_BACKUP_FULL || type == FS_BACKUP_DIFF) {
    s = _CreateMetaWriter();
    if (s.Failure()) return s;
  }
  s = _CreateDataWriter();
  if (s.Failure()) return s;
  if ((_file_info.flag & FS_FILE_FLAG_COMPRESS_LZO1X_1) != 0) {
    s = MakeLzoCompress(&_compress);
    if (s.Failure()) return s;
  }
  return bs::BsStatusOk;
}

bs::BsStatus FileWriter::_CreateDataWriter() {
  std::string path = _file_info.GetDataPath(_file_info.timestamp);
  bs::BsStatus s = MakeStoreSeqWriter(path, &_data_writer);
  if (s.Failure()) return s;
  TraceLog(__FILE__, __LINE__, __FUNCTION__, "create data path(%s) success\n", path.c_str());
  return bs::BsStatusOk;
}

bs::BsStatus FileWriter::_CreateMetaWriter() {
  std::string path = _file_info.GetMetaPath(_file_info.timestamp);
  bs::BsStatus s = MakeStoreSeqWriter(path, &_meta_writer);
  if (s.Failure()) return s;
  MetaHeader header;
  header.version = 1;
  header.type = static_cast<uint32_t>(_file_info.data_type);
  header.compress = CompressOfFlag(_file_info.flag);
  header.slice_size = static_cast<uint32_t>(_file_info.slice_size);
  header.last_timestamp = _file_info.timestamp;
  std::string bytes = header.Encode();
  s = _meta_writer->Write(bytes.data(), bytes.size());
  if (s.Failure()) return s;
  TraceLog(__FILE__, __LINE__, __FUNCTION__, "create meta path(%s) success\n", path.c_str());
  return bs::BsStatusOk;
}

bs::BsStatus FileWriter::_CreateMetaReader() {
  std::string path = _file_info.GetMetaPath(_file_info.compare_timestamp);
  bs::BsFileSystem file_system;
  bs::FileSeqReader* reader = nullptr;
  if (file_system.MakeSeqReader(path, reader).Failure()) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "the compare meta file(%s) is not exist, so do full backup\n",
             path.c_str());
    return bs::BsStatusOk;
  }
  std::unique_ptr<bs::FileSeqReader> owned(reader);
  char buf[kMetaHeaderSize];
  size_t got = 0;
  bs::BsStatus s = owned->Read(buf, sizeof(buf), got);
  if (s.Failure() && s != bs::BsStatusIOF) return s;
  if (got < kMetaHeaderSize) {
    return bs::BsStatus(BS_ERROR_EINVAL, "%s read len %lu not expected.", path.c_str(),
                        static_cast<unsigned long>(got));
  }
  MetaHeader header = MetaHeader::Decode(buf);
  if (header.magic != kMetaMagic || header.version != 1 ||
      header.slice_size != static_cast<uint32_t>(_file_info.slice_size) ||
      header.compress != CompressOfFlag(_file_info.flag)) {
    return bs::BsStatus(BS_ERROR_EINVAL, "file(%s) comparity failed\n", path.c_str());
  }
  _meta_reader = std::move(owned);
  TraceLog(__FILE__, __LINE__, __FUNCTION__, "open compare path(%s) success\n", path.c_str());
  return bs::BsStatusOk;
}

bs::BsStatus FileWriter::GetMetaData(MetaDatas& metas) {
  if (!_meta_reader) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "the meta is not exist, so write new meta info\n");
    return bs::BsStatusIOF;
  }
  std::unique_ptr<char[]> buf(new char[kMetaBlockSize]);
  size_t len = 0;
  bs::BsStatus s = ReadMetaRecords(_meta_reader.get(), _file_info.GetMetaPath(_file_info.compare_timestamp),
                                   buf.get(), kMetaBlockSize, &_meta_carry, &len,
                                   "FileWriter::GetMetaData read out len is zero.");
  if (s.Failure()) return s;
  for (size_t at = 0; at < len; at += kMetaRecordSize) metas.push_back(DecodeMetaData(buf.get() + at));
  return bs::BsStatusOk;
}

bs::BsStatus FileWriter::WriteData(MetaData& meta, const std::string& data, bool zero) {
  if (!_data_writer) return bs::BsStatus(BS_ERROR_BAD_STATUS, "file writer is not initialised.");
  const size_t slice_size = static_cast<size_t>(_file_info.slice_size);
  // A reader refuses a record longer than a slice: never write one.
  if (!zero && data.size() > slice_size) {
    return bs::BsStatus(BS_ERROR_PARAM, "input len(%lu) is abnormal.", static_cast<unsigned long>(data.size()));
  }
  int64_t offset = 0;
  bs::BsStatus s = _data_writer->TellSeek(offset);
  if (s.Failure()) return s;
  meta.offset = static_cast<uint64_t>(offset);
  meta.len = static_cast<uint32_t>(zero ? slice_size : data.size());
  meta.timestamp = static_cast<uint64_t>(_file_info.timestamp);
  meta.reserve = 0;
  if (zero) {
    s = _data_writer->Skip(static_cast<int64_t>(meta.len));
  } else {
    bool raw_short = false;
    s = _writeData(data, &meta.len, &raw_short);
    if (raw_short) meta.reserve = kMetaReserveRawSlice;
  }
  if (s.Ok() && _meta_writer) {
    char record[kMetaRecordSize];
    EncodeMetaData(meta, record);
    s = _meta_writer->Write(record, sizeof(record));
  }
  return s;
}

bs::BsStatus FileWriter::_writeData(const std::string& data, uint32_t* len, bool* raw_short) {
  *raw_short = false;
  *len = static_cast<uint32_t>(data.size());
  if (_compress && !data.empty()) {
    std::string compressed;
    // A slice that fails to compress is stored raw: nothing is lost.
    bs::BsStatus s = _compress->Compress(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &compressed);
    if (s.Ok() && compressed.size() < data.size()) {
      *len = static_cast<uint32_t>(compressed.size());
      return _data_writer->Write(compressed.data(), compressed.size());
    }
  }
  if (_compress && data.size() < static_cast<size_t>(_file_info.slice_size)) *raw_short = true;
  return _data_writer->Write(data.data(), data.size());
}

bs::BsStatus FileWriter::WriteMeta(const MetaData& meta) {
  if (!_meta_writer) return bs::BsStatusOk;
  char record[kMetaRecordSize];
  EncodeMetaData(meta, record);
  return _meta_writer->Write(record, sizeof(record));
}

bs::BsStatus FileWriter::TruncateData(int64_t offset) {
  if (!_data_writer) return bs::BsStatusOk;
  return _data_writer->Truncate(offset);
}

bs::BsStatus FileWriter::Close() {
  bs::BsStatus result;
  if (_meta_writer) result = _meta_writer->Close();
  if (_data_writer) {
    bs::BsStatus s = _data_writer->Close();
    if (result.Ok()) result = s;
  }
  _meta_reader.reset();
  return result;
}

}  // namespace fs
