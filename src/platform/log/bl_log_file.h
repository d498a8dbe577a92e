// BlLog owns one log module's file for the current local day: it opens
// "<prefix>_YYYY-MM-DD.log" (mode 0640, appended, close-on-exec), moves to a
// new file when the date changes, and echoes every line to standard error.
// At most once a second a line first checks that the day file's name still
// leads to the open file: one removed, renamed away or replaced is opened
// anew, so lines go to a file someone can read and the old one's space is
// given back. A line reaches the file whole or not at all: one that a full
// disk cuts short is cut back out of the file.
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
  bool OpenLocked() REQUIRES(_mutex);
  bool CloseLocked() REQUIRES(_mutex);
  // True when _file_full_path names the file _fd holds.
  bool NameLeadsToOpenFileLocked() const REQUIRES(_mutex);
  int64_t NowLocked() const REQUIRES(_mutex);

  BlMutex _mutex;
  std::string _file_pre_path GUARDED_BY(_mutex);
  int _fd GUARDED_BY(_mutex);  // the day file; -1 when none is open
  dev_t _fd_dev GUARDED_BY(_mutex);  // identity of the file _fd holds
  ino_t _fd_ino GUARDED_BY(_mutex);
  int64_t _name_checked_at GUARDED_BY(_mutex);  // clock at the last look
  bool _run_in_background GUARDED_BY(_mutex);
  int _day GUARDED_BY(_mutex);
  std::string _user_group GUARDED_BY(_mutex);
  std::string _file_full_path GUARDED_BY(_mutex);
  std::string _date GUARDED_BY(_mutex);  // date of the open file, YYYY-MM-DD
  bool _retired GUARDED_BY(_mutex);
  BlLogClock _clock GUARDED_BY(_mutex);
};

}  // namespace bl

#endif  // TREMLOW_PLATFORM_LOG_BL_LOG_FILE_H_
