// On-disk definitions shared by the versioned file store (file_writer,
// file_reader) and the bitmap slice store (bitmap_file*): the 32-byte meta
// header, the 40-byte slice record codec, the data types and compression
// values, and the parameters of one version (TransmitFileInfo).
//
// Every multi-byte field on disk is little-endian whatever the host's byte
// order; the codecs below are the only place that knows the layouts.
//
// Value types and stateless functions: safe from any thread.
#ifndef TREMLOW_STORE_FILE_DEF_H_
#define TREMLOW_STORE_FILE_DEF_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/bs_status.h"
#include "store/fs_meta_data.h"

namespace bs {
class BsCompress;
class FileRandomWriter;
class FileSeqReader;
class FileSeqWriter;
}  // namespace bs

namespace fs {

// Data type of a version (TransmitFileInfo::data_type, MetaHeader::type).
enum FsBackupType {
  FS_BACKUP_UNKOWN = 0,
  FS_BACKUP_NONE = 1,  // data file only, no meta file
  FS_BACKUP_FULL = 2,  // meta file and data file
  FS_BACKUP_DIFF = 3,  // like FULL, written against an older version's meta
  FS_BACKUP_FILE = 4,  // a plain file B/N, read only
};

// MetaHeader::compress.
enum DataSetCompress {
  DATA_SET_COMPRESS_NONE = 0,
  DATA_SET_COMPRESS_SNAPPY = 1,  // never written
  DATA_SET_COMPRESS_LZO1X_1 = 2,
  DATA_SET_COMPRESS_BUTT = 3,
};

constexpr uint32_t kMetaMagic = 0x01020304;
constexpr size_t kMetaHeaderSize = 32;
constexpr size_t kMetaRecordSize = 40;
// Records are read from a meta file 1000 at a time.
constexpr size_t kMetaBlockSize = 1000 * kMetaRecordSize;
// Factory flag of every file a store writes: create, or empty it.
constexpr int kStoreCreateFlag = 3;

// A store file opened with kStoreCreateFlag; *writer stays empty on failure.
bs::BsStatus MakeStoreSeqWriter(const std::string& path,
                                std::unique_ptr<bs::FileSeqWriter>* writer);
bs::BsStatus MakeStoreRandomWriter(const std::string& path,
                                   std::unique_ptr<bs::FileRandomWriter>* writer);
// Largest slice either store writes or reads. A slice size comes from the
// caller or from a file header and sizes the buffers of every slice read,
// so a damaged header must not make a reader allocate without bound.
constexpr int32_t kMaxSliceSize = 64 * 1024 * 1024;

// Set in MetaData::reserve of a record whose slice was stored raw under
// compression although it is shorter than the slice size (a short last
// slice that did not shrink). Every other record keeps 0, so files written
// without it read the same.
constexpr uint32_t kMetaReserveRawSlice = 1;

struct MetaHeader {
  uint32_t magic = kMetaMagic;
  uint32_t version = 1;
  uint32_t type = 0;
  uint32_t compress = DATA_SET_COMPRESS_NONE;
  uint32_t slice_size = 0;
  uint32_t reserve = 0;
  int64_t last_timestamp = 0;

  bool Valid() const { return magic == kMetaMagic && compress <= DATA_SET_COMPRESS_LZO1X_1; }

  // The 32 bytes on disk.
  std::string Encode() const;
  // Reads the first kMetaHeaderSize bytes of `buf`.
  static MetaHeader Decode(const char* buf);
};

typedef std::vector<MetaData> MetaDatas;

// The 40 bytes of a slice record, and back.
void EncodeMetaData(const MetaData& meta, char* out);
MetaData DecodeMetaData(const char* buf);

// Little-endian fixed-width fields.
void EncodeFixed32(char* out, uint32_t v);
void EncodeFixed64(char* out, uint64_t v);
uint32_t DecodeFixed32(const char* p);
uint64_t DecodeFixed64(const char* p);

// The MetaHeader::compress value that a FsFileFlag set asks for.
uint32_t CompressOfFlag(int flag);
// The LZO1X-1 compressor of both stores into `compress`; null on failure.
bs::BsStatus MakeLzoCompress(std::unique_ptr<bs::BsCompress>* compress);

// BS_ERROR_PARAM unless 0 < slice_size <= kMaxSliceSize.
bs::BsStatus CheckSliceSize(int64_t slice_size);

// Reads the next whole records of a meta file's record area into `buf`
// (`cap` bytes, a multiple of kMetaRecordSize): `*len` becomes their byte
// count. A block that ends inside a record keeps those bytes in `*carry`
// for the next call, which puts them first. BsStatusIOF at a clean end; a
// file that ends inside a record is damage (BS_ERROR_EINVAL), reported
// after every whole record before it was delivered. `zero_text` is the text
// of a read that succeeds with nothing.
bs::BsStatus ReadMetaRecords(bs::FileSeqReader* reader, const std::string& path, char* buf, size_t cap,
                             std::string* carry, size_t* len, const char* zero_text);

// The parameters of one version. Paths: B = local_base_path, N =
// file_name, T = a version timestamp in decimal.
struct TransmitFileInfo {
  int op_type = 0;          // not read by the stores
  int slice_size = 131072;  // bytes per slice
  int data_type = FS_BACKUP_FULL;
  std::string local_base_path;
  std::string file_name;
  int64_t timestamp = 0;  // the version written or read
  std::string remote_file;          // not read by the stores
  bool create_target_file = false;  // not read by the stores
  int flag = 0;                     // FsFileFlag bits
  int64_t compare_timestamp = 0;    // older version compared against (type 3)
  std::string hex_bitmap;
  std::vector<int64_t> hex_bitmap_ts_list;  // versions of a bitmap read, oldest first

  TransmitFileInfo() = default;
  TransmitFileInfo(const TransmitFileInfo&) = default;
  TransmitFileInfo& operator=(const TransmitFileInfo&) = default;

  // B/T/N.meta and B/T/N.
  std::string GetMetaPath(int64_t ts) const;
  std::string GetDataPath(int64_t ts) const;
  // B/N.
  std::string GetFilePath() const;

  // A usable slice size, base path and file name.
  bool IsValid() const;
  // IsValid and a data type a writer accepts (1 to 3).
  bool IsUpLoadValid() const;
  // IsValid and a data type a reader accepts (1 to 4).
  bool IsDownloadValid() const;
};

}  // namespace fs

#endif  // TREMLOW_STORE_FILE_DEF_H_
