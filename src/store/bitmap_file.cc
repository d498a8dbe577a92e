#include "store/bitmap_file.h"

#include <cstring>

#include "foundation/bs_error_code.h"
#include "foundation/bs_file_system.h"
#include "foundation/bs_path_helper.h"
#include "foundation/bs_string_helper.h"
#include "platform/bl_util.h"
#include "platform/log/bl_log.h"
#include "store/bitmap_file_v1.h"
#include "store/bitmap_file_v2.h"
#include "store/fs_file_flag.h"

namespace fs {

namespace {


std::string VersionDir(const std::string& base, int64_t timestamp) {
  return bs::path_helper::CombinePath(base, bl::BlUtil::BlNumToString(timestamp));
}

// The layouts this store writes; any other header is not ours to guess at.
bool KnownHeader(const MetaHeader& h) {
  return h.Valid() && (h.version == 1 || h.version == 2) &&
         (h.compress == DATA_SET_COMPRESS_NONE || h.compress == DATA_SET_COMPRESS_LZO1X_1) &&
         CheckSliceSize(h.slice_size).Ok();
}

}  // namespace

// ---- LzoMetaInfoV2 ----

void LzoMetaInfoV2::EncodeTo(char* out) const {
  EncodeFixed64(out, static_cast<uint64_t>(offset));
  EncodeFixed32(out + 8, len);
  EncodeFixed32(out + 12, reserve);
}

LzoMetaInfoV2 LzoMetaInfoV2::Decode(const char* buf) {
  LzoMetaInfoV2 info;
  info.offset = static_cast<int64_t>(DecodeFixed64(buf));
  info.len = DecodeFixed32(buf + 8);
  info.reserve = DecodeFixed32(buf + 12);
  return info;
}

// ---- BitmapBackupWriter ----

BitmapBackupWriter::BitmapBackupWriter() : _compress_type(DATA_SET_COMPRESS_NONE), _slice_size(0) {}

BitmapBackupWriter::~BitmapBackupWriter() = default;

bs::BsStatus BitmapBackupWriter::Truncate(size_t) { return bs::BsStatusOk; }

bs::BsStatus BitmapBackupWriter::_InitCommon(const MakeBitmapWriterParam& param) {
  bs::BsStatus s = CheckSliceSize(param.slice_size);
  if (s.Failure()) return s;
  if (param.compress_type != DATA_SET_COMPRESS_NONE && param.compress_type != DATA_SET_COMPRESS_LZO1X_1) {
    return bs::BsStatus(BS_ERROR_PARAM, "compress type(%u) is not support.", param.compress_type);
  }
  _slice_size = static_cast<uint32_t>(param.slice_size);
  _compress_type = param.compress_type;
  if (_compress_type == DATA_SET_COMPRESS_LZO1X_1) return MakeLzoCompress(&_compress);
  return bs::BsStatusOk;
}

bs::BsStatus BitmapBackupWriter::_Pack(const std::string& data, bool opened, const std::string** stored) {
  if (data.size() != _slice_size) {
    return bs::BsStatus(BS_ERROR_IO_FAILED, "input len(%lu) is abnormal.", static_cast<unsigned long>(data.size()));
  }
  if (!opened) return bs::BsStatus(BS_ERROR_BAD_STATUS, "bitmap writer is not initialised.");
  *stored = &data;
  if (!_compress) return bs::BsStatusOk;
  bs::BsStatus s = _compress->Compress(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &_packed);
  if (s.Failure()) return s;
  if (_packed.size() < data.size()) *stored = &_packed;
  return bs::BsStatusOk;
}

// ---- SingleBitmapReader ----

SingleBitmapReader::SingleBitmapReader() : _slice_size(0) {}

SingleBitmapReader::~SingleBitmapReader() = default;

void SingleBitmapReader::UpdateValid(size_t) {}

bool SingleBitmapReader::Test(size_t pos) const { return _bitmap && _bitmap->Test(pos); }

size_t SingleBitmapReader::BitSize() const { return _bitmap ? _bitmap->Size() : 0; }

bs::BsStatus SingleBitmapReader::_InitFiles(const MakeSingleReaderParam& param,
                                            std::unique_ptr<bs::FileRandomReader>* data_reader,
                                            std::unique_ptr<bs::FileRandomReader>* index_reader) {
  bs::BsStatus s = CheckSliceSize(param.slice_size);
  if (s.Failure()) return s;
  _slice_size = param.slice_size;
  _data_path = bs::path_helper::CombinePath(param.base_path, param.fname);
  std::string bytes = bs::string_helper::hex_to_binary_string(param.bitmap.data(), param.bitmap.size());
  if (bytes.empty()) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "invalid hex_bitmap %s\n", param.bitmap.c_str());
    return bs::BsStatus(BS_ERROR_PARAM, "invalid hex string.");
  }
  _bitmap.reset(new bs::BitMap(bytes));
  if (param.compress_type != DATA_SET_COMPRESS_NONE) {
    s = MakeLzoCompress(&_compress);
    if (s.Failure()) return s;
  }
  bs::BsFileSystem file_system;
  bs::FileRandomReader* made = nullptr;
  s = file_system.MakeRandomReader(_data_path, made);
  if (s.Failure()) return s;
  data_reader->reset(made);
  if (!_compress) return bs::BsStatusOk;
  made = nullptr;
  s = file_system.MakeRandomReader(_data_path + ".lzo", made);
  if (s.Failure()) return s;
  index_reader->reset(made);
  return bs::BsStatusOk;
}

bs::BsStatus SingleBitmapReader::_ReadIndexEntry(bs::FileRandomReader* index, int64_t at, char* entry, size_t size,
                                                 bool* whole) {
  int64_t got = 0;
  bs::BsStatus s = index->Read(entry, size, at, got);
  if (s.Failure()) return s;
  *whole = got == static_cast<int64_t>(size);
  if (!*whole) memset(entry, 0, size);
  return bs::BsStatusOk;
}

bs::BsStatus SingleBitmapReader::_BadIndexEntry(int64_t at, uint32_t len) const {
  return bs::BsStatus(BS_ERROR_PARAM, "seek offset(%lu) is empty or len(%u) beyond slice size.",
                      static_cast<unsigned long>(at), len);
}

bs::BsStatus SingleBitmapReader::_ReadSlice(bs::FileRandomReader* reader, int64_t at, uint32_t len,
                                            std::string* data) {
  const bool raw = len == _slice_size;
  std::string* target = raw ? data : &_stored;
  target->resize(len);
  int64_t got = 0;
  bs::BsStatus s = reader->Read(len == 0 ? nullptr : &(*target)[0], len, at, got);
  if (s.Failure()) return s;
  // Every stored slice is whole: a short one is damage, not the file's end.
  if (got != static_cast<int64_t>(len)) {
    return bs::BsStatus(BS_ERROR_PARAM, "%s holds %ld of the %u bytes at offset(%ld).", _data_path.c_str(),
                        static_cast<long>(got), len, static_cast<long>(at));
  }
  if (raw) return bs::BsStatusOk;
  s = _compress->Uncompress(reinterpret_cast<const uint8_t*>(_stored.data()), _stored.size(), _slice_size, data);
  if (s.Failure()) return s;
  if (data->size() != _slice_size) {
    return bs::BsStatus(BS_ERROR_PARAM, "slice at offset(%ld) of %s uncompressed to %lu bytes, not %u.",
                        static_cast<long>(at), _data_path.c_str(), static_cast<unsigned long>(data->size()),
                        _slice_size);
  }
  return bs::BsStatusOk;
}

// ---- BitmapBackupReader ----

BitmapBackupReader::BitmapBackupReader() : _max_bit_size(0), _cur_pos(0), _slice_size(0) {}

BitmapBackupReader::~BitmapBackupReader() = default;

bs::BsStatus BitmapBackupReader::Init(const std::string& base, const std::string& fname,
                                      const std::vector<int64_t>& timestamps) {
  bs::BsFileSystem file_system;
  for (int64_t ts : timestamps) {
    std::string dir = VersionDir(base, ts);
    if (!file_system.FileExist(dir)) {
      TraceLog(__FILE__, __LINE__, __FUNCTION__, "dir: %s is not exist.and continue.\n", dir.c_str());
      continue;
    }
    std::string meta = bs::path_helper::CombinePath(dir, fname + ".meta");
    if (!file_system.FileExist(meta)) {
      TraceLog(__FILE__, __LINE__, __FUNCTION__, "file %s is not exist, and continue.\n", meta.c_str());
      continue;
    }
    std::unique_ptr<SingleBitmapReader> reader;
    bs::BsStatus s = makeSingleReader(dir, fname, &reader);
    if (s.Failure()) return s;
    if (reader->BitSize() > _max_bit_size) _max_bit_size = reader->BitSize();
    _readers.push_back(std::move(reader));
  }
  return bs::BsStatusOk;
}

bs::BsStatus BitmapBackupReader::makeSingleReader(const std::string& dir, const std::string& fname,
                                                  std::unique_ptr<SingleBitmapReader>* reader) {
  std::string path = bs::path_helper::CombinePath(dir, fname + ".meta");
  std::string content;
  bs::BsFileSystem file_system;
  bs::BsStatus s = file_system.ReadAll(path, content);
  if (s.Failure()) return s;
  if (content.size() < kMetaHeaderSize || !KnownHeader(MetaHeader::Decode(content.data()))) {
    return bs::BsStatus(BS_ERROR_PARAM, "meta file's header is abnormal.");
  }
  MetaHeader header = MetaHeader::Decode(content.data());
  // One bit position must mean one byte range in every version.
  if (!_readers.empty() && header.slice_size != _slice_size) {
    return bs::BsStatus(BS_ERROR_PARAM, "slice size(%u) of %s differs from the other versions' (%u).",
                        header.slice_size, path.c_str(), _slice_size);
  }
  _slice_size = header.slice_size;

  MakeSingleReaderParam param;
  param.base_path = dir;
  param.fname = fname;
  param.compress_type = header.compress;
  param.slice_size = header.slice_size;
  param.bitmap = content.substr(kMetaHeaderSize);
  std::unique_ptr<SingleBitmapReader> made;
  if (header.version == 1) {
    made.reset(new SingleBitmapReaderV1());
  } else {
    made.reset(new SingleBitmapReaderV2());
  }
  s = made->Init(param);
  if (s.Failure()) return s;
  *reader = std::move(made);
  return bs::BsStatusOk;
}

bs::BsStatus BitmapBackupReader::Read(int64_t* offset, std::string* data) {
  while (_cur_pos < _max_bit_size) {
    bool found = false;
    for (auto it = _readers.rbegin(); it != _readers.rend(); ++it) {
      if (!(*it)->Test(_cur_pos)) continue;
      bs::BsStatus s = (*it)->Read(_cur_pos, offset, data);
      if (s.Failure()) return s;
      found = true;
      break;
    }
    if (found) updateValid(_cur_pos);
    ++_cur_pos;
    if (found) return bs::BsStatusOk;
  }
  return bs::BsStatusIOF;
}

void BitmapBackupReader::updateValid(size_t pos) {
  for (auto& reader : _readers) reader->UpdateValid(pos);
}

// ---- BitmapBackupMaker ----

bs::BsStatus BitmapBackupMaker::MakeWriter(const TransmitFileInfo& info, BitmapBackupWriter*& writer) {
  std::unique_ptr<BitmapBackupWriter> made;
  if ((info.flag & FS_FILE_FLAG_BACKUP_V2) != 0) {
    made.reset(new BitmapBackupWriterV2());
  } else {
    made.reset(new BitmapBackupWriterV1());
  }
  writer = nullptr;
  std::string dir = VersionDir(info.local_base_path, info.timestamp);
  bs::BsFileSystem file_system;
  if (!file_system.FileExist(dir)) file_system.MkDir(dir, true);
  MakeBitmapWriterParam param;
  param.base_path = dir;
  param.fname = info.file_name;
  param.slice_size = info.slice_size;
  param.compress_type =
      CompressOfFlag(info.flag);
  bs::BsStatus s = made->Init(param);
  if (s.Failure()) return s;
  writer = made.release();
  return bs::BsStatusOk;
}

bs::BsStatus BitmapBackupMaker::MakerReader(const TransmitFileInfo& info, BitmapBackupReader*& reader) {
  std::unique_ptr<BitmapBackupReader> made(new BitmapBackupReader());
  reader = nullptr;
  bs::BsStatus s = made->Init(info.local_base_path, info.file_name, info.hex_bitmap_ts_list);
  if (s.Failure()) return s;
  reader = made.release();
  return bs::BsStatusOk;
}

bs::BsStatus BitmapBackupMaker::WriteMeta(const TransmitFileInfo& info, const std::string& hex_bitmap) {
  // A header no reader accepts must not be written.
  bs::BsStatus s = CheckSliceSize(info.slice_size);
  if (s.Failure()) return s;
  std::string dir = VersionDir(info.local_base_path, info.timestamp);
  bs::BsFileSystem file_system;
  // The meta file may be written before the slices.
  if (!file_system.FileExist(dir)) file_system.MkDir(dir, true);
  std::unique_ptr<bs::FileSeqWriter> writer;
  s = MakeStoreSeqWriter(bs::path_helper::CombinePath(dir, info.file_name + ".meta"), &writer);
  if (s.Failure()) return s;
  MetaHeader header;
  header.version = (info.flag & FS_FILE_FLAG_BACKUP_V2) != 0 ? 2 : 1;
  header.type = static_cast<uint32_t>(info.data_type);
  header.compress =
      CompressOfFlag(info.flag);
  header.slice_size = static_cast<uint32_t>(info.slice_size);
  header.last_timestamp = info.timestamp;
  std::string bytes = header.Encode();
  s = writer->Write(bytes.data(), bytes.size());
  if (s.Ok()) s = writer->Write(hex_bitmap.data(), hex_bitmap.size());
  bs::BsStatus closed = writer->Close();
  return s.Failure() ? s : closed;
}

}  // namespace fs
