// FileReader reads one version of the versioned file store back slice by
// slice. Data types 2 and 3 follow the records of B/T/N.meta: each record
// names the version whose data file holds the slice's bytes, so a reader
// opens the data file of every version its records reference (once, kept
// until destruction). Zero slices are recognised by their fingerprint and
// never read. Data type 1 reads B/T/N and data type 4 the plain file B/N in
// blocks of up to 131072 bytes.
//
// Calling order: Init, then GetData until BsStatusIOF. Damaged files (a
// record longer than a slice, a stored slice shorter than its record, a
// record area that ends inside a record) fail with BS_ERROR_EINVAL; a slice
// is never returned short as a success.
//
// Not thread-safe: one thread at a time.
#ifndef TREMLOW_STORE_FILE_READER_H_
#define TREMLOW_STORE_FILE_READER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/bs_compress.h"
#include "foundation/bs_file_stream.h"
#include "foundation/bs_status.h"
#include "foundation/dedup/bs_fingerprint.h"
#include "store/file_def.h"

namespace fs {

typedef std::map<int64_t, std::unique_ptr<bs::FileRandomReader>> DataRandomReaders;

class FileReader {
 public:
  FileReader();
  ~FileReader();

  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  bs::BsStatus Init(const TransmitFileInfo& info);
  // The next slice (or block, for types 1 and 4) into `data`. A zero slice
  // sets `is_zero` and leaves `data` as it was: the caller supplies
  // slice_size zero bytes. BsStatusIOF after the last one.
  bs::BsStatus GetData(std::string& data, bool& is_zero);

 private:
  bs::BsStatus _loadMetaBuf();
  bs::BsStatus _GetDataReader(int64_t timestamp, bs::FileRandomReader** reader);
  // Reads exactly `len` bytes at `offset` of `reader` into `out`.
  bs::BsStatus _readStored(bs::FileRandomReader* reader, const MetaData& meta, std::string* out);

  DataRandomReaders _data_readers;
  std::unique_ptr<bs::FileSeqReader> _meta_reader;
  std::unique_ptr<bs::FileSeqReader> _full_data_reader;
  TransmitFileInfo _file_info;
  std::unique_ptr<char[]> _meta_buf;
  size_t _meta_cur_seek;
  size_t _meta_buf_len;
  std::unique_ptr<bs::BsCompress> _compress;
  bs::FingerPrint _zero_fp;
  std::string _meta_carry;  // bytes of a record cut by a block end
  std::string _stored;      // compressed bytes of the current slice
};

}  // namespace fs

#endif  // TREMLOW_STORE_FILE_READER_H_
