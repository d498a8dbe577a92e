// BlLog owns one log module's file for the current local day: it opens
// "<prefix>_YYYY-MM-DD.log" (mode 0640, appended), moves to a new file when
// the date changes, and echoes every line to standard error.
//
// Thread-safe: Write, Open and Close serialise on the object's own mutex.
// SetFileInfo, SetUserGroup and SetClock are set-up calls made before the
// object is shared.

#ifndef TREMLOW_PLATFORM_BL_LOG_FILE_H_
#define TREMLOW_PLATFORM_BL_LOG_FILE_H_

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

#include "platform/bl_mutex.h"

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

  void SetFileInfo(const std::string& file_pre_path, bool run_in_background);
  void SetUserGroup(const std::string& user_group);
  void SetClock(const BlLogClock& clock);

  bool Open();
  bool Close();
  bool IsOpen();
  bool Write(const std::string& text);
  void ChangeUserGroup();
  // Closes the file for good: a writer that still holds this object after
  // its manager dropped it opens the day file for its one line and closes
  // it again, so no line is lost and no file stays open.
  void Retire();

  // Path of the day file last opened (empty before the first open).
  std::string GetFilePath();

 private:
  bool OpenLocked();
  bool CloseLocked();
  int64_t NowLocked() const;

  std::string _file_pre_path;
  std::ofstream _out;
  bool _run_in_background;
  BlMutex _mutex;
  int _day;
  std::string _user_group;
  std::string _file_full_path;
  std::string _date;  // date of the open file, YYYY-MM-DD
  bool _retired;
  BlLogClock _clock;
};

}  // namespace bl

#endif  // TREMLOW_PLATFORM_BL_LOG_FILE_H_
