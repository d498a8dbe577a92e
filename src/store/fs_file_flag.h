// Flag bits that the store formats and the request handlers share: the
// file_type of FileInfo, RandomData.flag and BitmapInfo.flag on the wire, and
// the flag of the stores' headers. Plain constants; no state.
#ifndef TREMLOW_STORE_FS_FILE_FLAG_H_
#define TREMLOW_STORE_FS_FILE_FLAG_H_

namespace fs {

enum FsFileFlag {
  FS_FILE_FLAG_CREATE = 1,         // a plain path, taken unchanged
  FS_FILE_FLAG_DEV_SERIAL_ID = 2,  // without CREATE: a disk serial
  FS_FILE_FLAG_BITMAP = 4,
  FS_FILE_FLAG_COMPRESS_LZO1X_1 = 8,
  FS_FILE_FLAG_BACKUP_V2 = 16,
};

}  // namespace fs

#endif  // TREMLOW_STORE_FS_FILE_FLAG_H_
