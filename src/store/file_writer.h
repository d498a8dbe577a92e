// FileWriter writes one version of the versioned file store: under base
// directory B, for file name N and version T, the data file B/T/N (the bytes
// this version stores, appended in write order; zero slices as holes) and,
// for data types 2 and 3, the meta file B/T/N.meta (a MetaHeader, then one
// 40-byte MetaData record per slice). A data type 3 version learns the
// records of an older version C from B/C/N.meta and may take them over, so
// only changed slices are stored again.
//
// Calling order: Init; for type 3, GetMetaData until BsStatusIOF; then per
// slice in order WriteMeta (a record taken over) or WriteData; optionally
// TruncateData; then Close, whose status says whether the version reached
// its files. Deleting an unclosed writer closes it, but no one hears of a
// failure then.
//
// Not thread-safe: one thread at a time; _lock is taken by no operation.
#ifndef TREMLOW_STORE_FILE_WRITER_H_
#define TREMLOW_STORE_FILE_WRITER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/bs_compress.h"
#include "foundation/bs_file_stream.h"
#include "foundation/bs_status.h"
#include "platform/sync/bl_mutex.h"
#include "store/file_def.h"

namespace fs {

class FileWriter {
 public:
  FileWriter();
  ~FileWriter();

  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Opens the files of version info.timestamp; for type 3 also the
  // compared version's meta file (missing: a full version is written).
  bs::BsStatus Init(const TransmitFileInfo& info);
  // Appends the compared version's next records (at most 1000) to `metas`.
  // BsStatusIOF after the last one, and at once without a compared version.
  bs::BsStatus GetMetaData(MetaDatas& metas);
  // Stores one slice and appends its record. The caller sets meta.hash (the
  // zero fingerprint with `zero` true, which leaves a hole); timestamp,
  // offset, len and reserve are filled in here.
  bs::BsStatus WriteData(MetaData& meta, const std::string& data, bool zero);
  // Appends a record whose bytes an older version holds.
  bs::BsStatus WriteMeta(const MetaData& meta);
  // Sets the data file's length.
  bs::BsStatus TruncateData(int64_t offset);
  // Flushes and closes both files; the first failure is the result. Later
  // writes fail; a second Close is Ok.
  bs::BsStatus Close();

 private:
  bs::BsStatus _CreateDataWriter();
  bs::BsStatus _CreateMetaWriter();
  bs::BsStatus _CreateMetaReader();
  // Writes `data`, compressed when that makes it shorter; `*len` is the
  // stored length, `*raw_short` whether it was kept raw under compression
  // although shorter than a slice.
  bs::BsStatus _writeData(const std::string& data, uint32_t* len, bool* raw_short);

  std::unique_ptr<bs::FileSeqReader> _meta_reader;
  std::unique_ptr<bs::FileSeqWriter> _meta_writer;
  std::unique_ptr<bs::FileSeqWriter> _data_writer;
  TransmitFileInfo _file_info;
  bl::BlMutex _lock;
  std::unique_ptr<bs::BsCompress> _compress;
  std::string _meta_carry;  // bytes of a compared record cut by a block end
};

}  // namespace fs

#endif  // TREMLOW_STORE_FILE_WRITER_H_
