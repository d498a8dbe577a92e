#include "store/file_def.h"

#include <cstring>

#include "foundation/bs_compress.h"
#include "foundation/bs_error_code.h"
#include "foundation/bs_file_stream.h"
#include "foundation/bs_file_system.h"
#include "foundation/bs_path_helper.h"
#include "platform/bl_util.h"
#include "store/fs_file_flag.h"

namespace fs {

void EncodeFixed32(char* out, uint32_t v) {
  for (int i = 0; i < 4; ++i, v >>= 8) out[i] = static_cast<char>(v & 0xff);
}

void EncodeFixed64(char* out, uint64_t v) {
  for (int i = 0; i < 8; ++i, v >>= 8) out[i] = static_cast<char>(v & 0xff);
}

uint32_t DecodeFixed32(const char* p) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(u[0]) | static_cast<uint32_t>(u[1]) << 8 | static_cast<uint32_t>(u[2]) << 16 |
         static_cast<uint32_t>(u[3]) << 24;
}

uint64_t DecodeFixed64(const char* p) {
  return static_cast<uint64_t>(DecodeFixed32(p)) | static_cast<uint64_t>(DecodeFixed32(p + 4)) << 32;
}

std::string MetaHeader::Encode() const {
  std::string out(kMetaHeaderSize, '\0');
  char* p = &out[0];
  EncodeFixed32(p, magic);
  EncodeFixed32(p + 4, version);
  EncodeFixed32(p + 8, type);
  EncodeFixed32(p + 12, compress);
  EncodeFixed32(p + 16, slice_size);
  EncodeFixed32(p + 20, reserve);
  EncodeFixed64(p + 24, static_cast<uint64_t>(last_timestamp));
  return out;
}

MetaHeader MetaHeader::Decode(const char* buf) {
  MetaHeader h;
  h.magic = DecodeFixed32(buf);
  h.version = DecodeFixed32(buf + 4);
  h.type = DecodeFixed32(buf + 8);
  h.compress = DecodeFixed32(buf + 12);
  h.slice_size = DecodeFixed32(buf + 16);
  h.reserve = DecodeFixed32(buf + 20);
  h.last_timestamp = static_cast<int64_t>(DecodeFixed64(buf + 24));
  return h;
}

void EncodeMetaData(const MetaData& meta, char* out) {
  EncodeFixed64(out, meta.hash.x[0]);
  EncodeFixed64(out + 8, meta.hash.x[1]);
  EncodeFixed64(out + 16, meta.timestamp);
  EncodeFixed64(out + 24, meta.offset);
  EncodeFixed32(out + 32, meta.len);
  EncodeFixed32(out + 36, meta.reserve);
}

MetaData DecodeMetaData(const char* buf) {
  MetaData meta;
  meta.hash.x[0] = DecodeFixed64(buf);
  meta.hash.x[1] = DecodeFixed64(buf + 8);
  meta.timestamp = DecodeFixed64(buf + 16);
  meta.offset = DecodeFixed64(buf + 24);
  meta.len = DecodeFixed32(buf + 32);
  meta.reserve = DecodeFixed32(buf + 36);
  return meta;
}

uint32_t CompressOfFlag(int flag) {
  return (flag & FS_FILE_FLAG_COMPRESS_LZO1X_1) != 0 ? DATA_SET_COMPRESS_LZO1X_1 : DATA_SET_COMPRESS_NONE;
}

bs::BsStatus MakeLzoCompress(std::unique_ptr<bs::BsCompress>* compress) {
  bs::BsCompress* made = nullptr;
  bs::BsStatus s = bs::MakeCompress("lzo", "lzo1x_1", made);
  compress->reset(made);
  return s;
}

bs::BsStatus CheckSliceSize(int64_t slice_size) {
  if (slice_size > 0 && slice_size <= kMaxSliceSize) return bs::BsStatusOk;
  return bs::BsStatus(BS_ERROR_PARAM, "invalid slice size(%ld)", static_cast<long>(slice_size));
}

bs::BsStatus ReadMetaRecords(bs::FileSeqReader* reader, const std::string& path, char* buf, size_t cap,
                             std::string* carry, size_t* len, const char* zero_text) {
  size_t have = carry->size();
  if (have > 0) memcpy(buf, carry->data(), have);
  carry->clear();
  *len = 0;
  for (;;) {
    size_t got = 0;
    bs::BsStatus s = reader->Read(buf + have, cap - have, got);
    if (s == bs::BsStatusIOF && have > 0) {
      return bs::BsStatus(BS_ERROR_EINVAL, "meta file(%s) ends inside a record (%lu bytes left).", path.c_str(),
                          static_cast<unsigned long>(have));
    }
    if (s.Failure()) return s;
    if (got == 0) return bs::BsStatus(BS_ERROR_EINVAL, "%s", zero_text);
    have += got;
    size_t whole = have / kMetaRecordSize * kMetaRecordSize;
    if (whole == 0) continue;  // a short read inside the first record
    carry->assign(buf + whole, have - whole);
    *len = whole;
    return bs::BsStatusOk;
  }
}

std::string TransmitFileInfo::GetMetaPath(int64_t ts) const { return GetDataPath(ts) + ".meta"; }

std::string TransmitFileInfo::GetDataPath(int64_t ts) const {
  using bs::path_helper::CombinePath;
  return CombinePath(CombinePath(local_base_path, bl::BlUtil::BlNumToString(ts)), file_name);
}

std::string TransmitFileInfo::GetFilePath() const {
  return bs::path_helper::CombinePath(local_base_path, file_name);
}

bool TransmitFileInfo::IsValid() const {
  return CheckSliceSize(slice_size).Ok() && !local_base_path.empty() && !file_name.empty();
}

bool TransmitFileInfo::IsUpLoadValid() const {
  return IsValid() && data_type >= FS_BACKUP_NONE && data_type <= FS_BACKUP_DIFF;
}

bool TransmitFileInfo::IsDownloadValid() const {
  return IsValid() && data_type >= FS_BACKUP_NONE && data_type <= FS_BACKUP_FILE;
}

bs::BsStatus MakeStoreSeqWriter(const std::string& path,
                                std::unique_ptr<bs::FileSeqWriter>* writer) {
  bs::FileSeqWriter* made = nullptr;
  bs::BsStatus s = bs::BsFileSystem().MakeSeqWriter(path, kStoreCreateFlag, made);
  if (s.Failure()) return s;
  writer->reset(made);
  return bs::BsStatusOk;
}

bs::BsStatus MakeStoreRandomWriter(const std::string& path,
                                   std::unique_ptr<bs::FileRandomWriter>* writer) {
  bs::FileRandomWriter* made = nullptr;
  bs::BsStatus s = bs::BsFileSystem().MakeRandonWriter(path, kStoreCreateFlag, made);
  if (s.Failure()) return s;
  writer->reset(made);
  return bs::BsStatusOk;
}

}  // namespace fs
