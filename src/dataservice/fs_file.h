// Target naming and device helpers of the data service.
//
// A client names a file or block device by a name and a flag set: a plain
// path, a device path that may need SCSI bus rescans before it shows up, or
// a disk serial looked up under the by-id directory. The functions here turn
// that pair into a local path, answer size queries, and hold two sequential
// read helpers that feed a queue of LocalReadDataInfo records.
//
// Stateless: any number of threads may call them at once. A call that waits
// for a device blocks its thread for the whole wait.
#ifndef TREMLOW_DATASERVICE_FS_FILE_H_
#define TREMLOW_DATASERVICE_FS_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/bs_channel_queue.h"
#include "store/fs_file_flag.h"

namespace bs {
class FileSeqReader;
}  // namespace bs

namespace fs {

// Values of the ctrl_code fields.
enum CtrlCodeType {
  CTRL_CODE_UNKOWN = 0,
  CTRL_CODE_HELLO = 1,
  CTRL_CODE_DATA = 2,
  CTRL_CODE_FINISH = 3,
};

// Where serials are looked up and how a missing device is waited for. The
// program uses the defaults; tests point them elsewhere.
constexpr const char kDevDiskByIdPath[] = "/dev/disk/by-id";
constexpr const char kRescanScsiCmd[] = "/opt/tremlow/rescan-scsi-bus.sh -u";
constexpr int kDeviceWaitAttempts = 6;
constexpr int kDeviceWaitSleepMs = 3000;

// One block of the read helpers' queue.
struct LocalReadDataInfo {
  std::string data;      // the block's bytes; empty when skipped
  bool is_zero = false;  // skipped because its bitmap bit is clear
};

// Size in bytes of a file, or a block device's capacity; -1 when it cannot
// be opened or seeked, and for a directory. Never blocks on a FIFO or a
// device that would.
int64_t GetFileSize(const std::string& fname);

// True, with a log line, when a client's name holds a NUL byte: the system
// calls would act on the name before it, which names another file.
bool NameHasNul(const std::string& name);

// Appends the entry names of `dir` (not "." and "..") in directory order.
// 0, or the negative errno when the directory cannot be opened.
int GetDirChildren(const std::string& dir, std::vector<std::string>& childrens);

// The first entry of `by_id_dir` whose name ends with `serial_id` becomes
// `fname` (by_id_dir + "/" + entry) and the result is 0. -2 when none
// matches or the serial is empty; the negative errno when the directory
// cannot be listed. `fname` changes only on success.
int GetDevNameBySerial(const std::string& serial_id, std::string& fname,
                       const std::string& by_id_dir = kDevDiskByIdPath);

// True once `fname` exists, rescanning and sleeping between up to six
// checks, with one final check after the last sleep.
bool UpdateDevice(const std::string& fname,
                  const std::string& rescan_cmd = kRescanScsiCmd,
                  int sleep_ms = kDeviceWaitSleepMs);

// Without FS_FILE_FLAG_DEV_SERIAL_ID in `flag`: `new_fname` = `fname`, then
// UpdateDevice. With it: `fname` is a serial, waited for in the same way;
// `new_fname` is set only when it is found.
bool UpdateDeviceWithFlag(const std::string& fname, int flag, std::string& new_fname,
                          const std::string& by_id_dir = kDevDiskByIdPath,
                          const std::string& rescan_cmd = kRescanScsiCmd,
                          int sleep_ms = kDeviceWaitSleepMs);

// The target name of a handler by the flag: FS_FILE_FLAG_CREATE takes the
// name unchanged, anything else waits for the device or serial. False when
// it cannot be resolved (a name with a NUL byte never is); `resolved` is
// then untouched.
bool ResolveTarget(const std::string& fname, int flag, std::string& resolved,
                   const std::string& by_id_dir = kDevDiskByIdPath,
                   const std::string& rescan_cmd = kRescanScsiCmd,
                   int sleep_ms = kDeviceWaitSleepMs);

// The size answer of QueryFileSize: a name that is empty or begins with "/"
// is a path; any other name is a serial looked up once, without waiting.
// -1 when the target cannot be found or opened, or its name holds a NUL.
int64_t GetTargetSize(const std::string& fname,
                      const std::string& by_id_dir = kDevDiskByIdPath);

// Reads blocks of up to `size` bytes until the reader fails or ends, and
// closes the queue with that status. Owns neither reader nor queue.
void doSyncReadData2(bs::FileSeqReader* reader, size_t size,
                     bs::BsChannelQueue<LocalReadDataInfo>* buf_queue);

// Walks the bits of the hex bitmap: a set bit queues the next block read, a
// clear bit skips a block and queues an empty record with is_zero. Closes
// the queue with end of data after the last bit, with the failing status
// otherwise; a bitmap that decodes to no bytes closes it with
// BS_ERROR_PARAM. Owns neither reader nor queue.
void doSyncReadData3(bs::FileSeqReader* reader, size_t size, const std::string& bitmap_str,
                     bs::BsChannelQueue<LocalReadDataInfo>* buf_queue);

}  // namespace fs

#endif  // TREMLOW_DATASERVICE_FS_FILE_H_
