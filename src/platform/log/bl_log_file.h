// BlLog owns one log module's file for the current local day: it opens
// "<prefix>_YYYY-MM-DD.log" (mode 0640, appended, close-on-exec), moves to a
// new file when the date changes, and echoes every line to standard error,
// whatever becomes of the file.
//
// Only a regular file with no other name is used: the name is opened
// without following a symbolic link and without waiting on a FIFO, a file
// with more than one link is refused, and mode and owner are set on the
// descriptor, so whoever may write the log folder cannot make the process
// write, create or re-own another file.
//
// At most once a second a line first checks that the day file's name still
// leads to the open file: one removed, renamed away or replaced is opened
// anew. When the name cannot be opened (the folder gone, something else at
// the name) lines go on to the file already open while that file still has
// a name somewhere (a moved folder), and to standard error alone once it has
// none; the name is tried again at most once a second, and the failure is
// said once, on standard output, until it is mended.
//
// A line reaches the file whole or not at all. The room a line needs is
// reserved before it is written (fallocate, keeping the size, up to the end
// of the block the line ends in, so a file holds nothing past the block its
// end lies in), and a full disk refuses a line before any of it is written.
// Only where room cannot be reserved (a
// file system without it, or within a second of another process writing or
// truncating the same file) is a line cut short by a full disk cut back out,
// and only while the file still ends with it; an append or truncation by
// another process in the moment between that check and the cut is lost.
//
// Thread-safe: every call serialises on the object's own mutex. SetFileInfo,
// SetUserGroup and SetClock are set-up calls made before the object is
// shared.

#ifndef TREMLOW_PLATFORM_LOG_BL_LOG_FILE_H_
#define TREMLOW_PLATFORM_LOG_BL_LOG_FILE_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/sync/bl_mutex.h"
#include "platform/sync/bl_thread_annotations.h"

namespace bl {

// Wall-clock microseconds since the epoch; replaceable so tests can move
// the day.
using BlLogClock = std::function<int64_t()>;

// The real wall clock.
int64_t BlLogRealClock();

class BlLog {
 public:
  BlLog();
  virtual ~BlLog();

  BlLog(const BlLog&) = delete;
  BlLog& operator=(const BlLog&) = delete;

  void SetFileInfo(const std::string& file_pre_path, bool run_in_background)
      EXCLUDES(_mutex);
  void SetUserGroup(const std::string& user_group) EXCLUDES(_mutex);
  void SetClock(const BlLogClock& clock) EXCLUDES(_mutex);

  bool Open() EXCLUDES(_mutex);
  bool Close() EXCLUDES(_mutex);
  bool IsOpen() EXCLUDES(_mutex);
  bool Write(const std::string& text) EXCLUDES(_mutex);
  // Runs while a file is opened, so with the lock held.
  void ChangeUserGroup() REQUIRES(_mutex);
  // Closes the file for good: a writer that still holds this object after
  // its manager dropped it opens the day file for its one line and closes
  // it again, so no line is lost and no file stays open.
  void Retire() EXCLUDES(_mutex);

  // Path of the day file last opened (empty before the first open).
  std::string GetFilePath() EXCLUDES(_mutex);

 private:
  // Opens the day file of `now`; on success it replaces the open file, on
  // failure the open file stays and the failure is said once.
  bool OpenLocked(int64_t now) REQUIRES(_mutex);
  bool CloseLocked() REQUIRES(_mutex);
  // False only when the open file is known to have no name left.
  bool OpenFileHasNameLocked() REQUIRES(_mutex);
  // True when _file_full_path names the file _fd holds; then also takes
  // the file's end from it.
  bool NameLeadsToOpenFileLocked() REQUIRES(_mutex);
  // Writes line whole to _fd, or nothing of it.
  bool AppendLocked(const std::string& line) REQUIRES(_mutex);
  // Makes room for len more bytes at the file's end; false only when the
  // file system has none (a file system that reserves nothing says true).
  bool ReserveLocked(size_t len) REQUIRES(_mutex);
  int64_t NowLocked() const REQUIRES(_mutex);

  BlMutex _mutex;
  std::string _file_pre_path GUARDED_BY(_mutex);
  int _fd GUARDED_BY(_mutex);  // the day file; -1 when none is open
  dev_t _fd_dev GUARDED_BY(_mutex);  // identity of the file _fd holds
  ino_t _fd_ino GUARDED_BY(_mutex);
  int64_t _name_checked_at GUARDED_BY(_mutex);  // clock at the last look
  bool _open_failing GUARDED_BY(_mutex);  // the last open failed, and was said
  int64_t _open_failed_at GUARDED_BY(_mutex);
  bool _can_reserve GUARDED_BY(_mutex);  // the file system reserves room
  off_t _reserve_block GUARDED_BY(_mutex);  // room is reserved in these steps
  off_t _end GUARDED_BY(_mutex);          // the file's end after our last line
  off_t _reserved_to GUARDED_BY(_mutex);  // room is reserved up to here
  bool _run_in_background GUARDED_BY(_mutex);
  std::string _user_group GUARDED_BY(_mutex);
  std::string _file_full_path GUARDED_BY(_mutex);
  std::string _date GUARDED_BY(_mutex);  // date of the open file, YYYY-MM-DD
  int64_t _date_second GUARDED_BY(_mutex);   // the second _date_now was read in
  std::string _date_now GUARDED_BY(_mutex);  // the date in that second
  std::string _line GUARDED_BY(_mutex);      // the line being written
  bool _retired GUARDED_BY(_mutex);
  BlLogClock _clock GUARDED_BY(_mutex);
};

}  // namespace bl

#endif  // TREMLOW_PLATFORM_LOG_BL_LOG_FILE_H_
