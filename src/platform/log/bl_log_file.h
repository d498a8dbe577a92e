// BlLog owns one log module's file for the current local day: it opens
// "<prefix>_YYYY-MM-DD.log" (mode 0640, appended, close-on-exec), moves to a
// new file when the date changes, and echoes every line to standard error,
// whatever becomes of the file.
//
// Every line reaches a file someone can read, whatever becomes of the
// folder or the name, where the file system lets a file be had at all:
// - At most once a second a line looks whether the name still leads to the
//   open file: one removed, renamed away or replaced gives way to the file
//   at the name. A file removed (or whose folder was removed) that took
//   lines after the removal has what it took since the last look copied to
//   the new file first, so none is lost, however long the name was blocked
//   before; lines of the moment before the removal may come back with them.
// - A missing folder is made again, as start-up makes it.
// - Nothing is written through a name that must not be: the name is opened
//   without following a symbolic link and without waiting on a FIFO, only
//   a regular file is used, and one with other names only where the
//   kernel's hard-link guard leaves no one but its owner or root able to
//   have made them. Mode and owner are set on the descriptor. A link, FIFO,
//   device or foreign second name there is replaced by a file of the log's
//   own, made under another name and renamed over it; where that cannot be
//   (a directory, a file it may not open), lines go on to today's file
//   already open while it has a name, or else to a new file beside the name
//   ("<name>.XXXXXX"), which retention removes like any other.
// - The name is tried again at most once a second while it fails. Each
//   failure is said once, on standard output and in the file the lines go
//   to (or the next one had, when there is none).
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
// SetUserGroup, SetClock and SetHardLinkGuardFile are set-up calls made
// before the object is shared.

#ifndef TREMLOW_PLATFORM_LOG_BL_LOG_FILE_H_
#define TREMLOW_PLATFORM_LOG_BL_LOG_FILE_H_

#include <sys/stat.h>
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
  // Where the kernel's hard-link guard is read ("1": on); tests point it
  // elsewhere.
  void SetHardLinkGuardFile(const std::string& path) EXCLUDES(_mutex);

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
  // Looks at the day file's name for `now`: true when lines now go to the
  // file at the name. Otherwise they go to today's file already open while
  // it has a name, else to one beside the name, else nowhere but standard
  // error; the failure is said once.
  bool OpenLocked(int64_t now) REQUIRES(_mutex);
  // Makes fd the open file of the day file day_path (fd may be a file
  // beside it), after copying on what the file it replaces took since the
  // last look when that one was removed.
  void UseFileLocked(int fd, const struct stat& st, const std::string& day_path,
                     const std::string& date, int64_t now) REQUIRES(_mutex);
  // Says once, on standard output and in the file lines go to, why the day
  // file's name is not used and where the lines go instead.
  void NoticeLocked(const std::string& text) REQUIRES(_mutex);
  // Writes the notice not yet in a file to the open one, if any.
  void WriteNoticeLocked() REQUIRES(_mutex);
  bool CloseLocked() REQUIRES(_mutex);
  // False only when the open file is known to have no name left; while it
  // has one, a later removal copies on only what follows this look.
  bool OpenFileHasNameLocked() REQUIRES(_mutex);
  // Copies the whole lines of from_fd past offset `from` to the open file.
  void CopyTailLocked(int from_fd, off_t from) REQUIRES(_mutex);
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
  bool _open_failing GUARDED_BY(_mutex);  // the name is not used, and that was said
  int64_t _open_failed_at GUARDED_BY(_mutex);
  bool _can_reserve GUARDED_BY(_mutex);  // the file system reserves room
  off_t _reserve_block GUARDED_BY(_mutex);  // room is reserved in these steps
  off_t _end GUARDED_BY(_mutex);          // the file's end after our last line
  off_t _reserved_to GUARDED_BY(_mutex);  // room is reserved up to here
  off_t _named_end GUARDED_BY(_mutex);    // the end when a look last found it a name
  bool _run_in_background GUARDED_BY(_mutex);
  std::string _user_group GUARDED_BY(_mutex);
  std::string _file_full_path GUARDED_BY(_mutex);  // the day file's name
  std::string _notice GUARDED_BY(_mutex);      // said, not yet in a file
  std::string _hard_link_guard GUARDED_BY(_mutex);
  std::string _date GUARDED_BY(_mutex);  // date of the open file, YYYY-MM-DD
  int64_t _date_second GUARDED_BY(_mutex);   // the second _date_now was read in
  std::string _date_now GUARDED_BY(_mutex);  // the date in that second
  std::string _line GUARDED_BY(_mutex);      // the line being written
  bool _retired GUARDED_BY(_mutex);
  BlLogClock _clock GUARDED_BY(_mutex);
};

}  // namespace bl

#endif  // TREMLOW_PLATFORM_LOG_BL_LOG_FILE_H_
