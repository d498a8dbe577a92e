#include "platform/log/bl_log_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "platform/bl_function.h"
#include "platform/bl_time.h"
#include "platform/sync/bl_auto_locker.h"

namespace bl {

int64_t BlLogRealClock() {
  return BlTime::Now(BlTime::REALTIME).ToMicroSeconds();
}

namespace {

// How often a line looks whether the name still leads to the open file. A
// look is a stat() by path: on every line it about doubled a line's cost;
// once a second keeps logging as fast as before, at the price of the lines
// of at most one second going to a file already removed.
const int64_t kNameCheckMicros = 1000000;

std::string DateOf(int64_t usec) {
  std::string stamp = BlTime(usec).ToDateTime();
  std::string::size_type blank = stamp.find(' ');
  return blank == std::string::npos ? stamp : stamp.substr(0, blank);
}

// Appends the line whole, resuming after short writes. When the writes
// stop part-way (a full disk), the part already written is cut back out, so
// the file never holds a torn line for the next one to be glued onto. Only
// a short write pays for finding where the line began.
bool AppendLine(int fd, const std::string& line) {
  size_t done = 0;
  off_t start = -1;  // where the line began; -1 while unknown
  bool contiguous = true;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
    if (done == line.size()) return true;
    // O_APPEND leaves the offset at the end of the bytes just written.
    off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end < 0) {
      contiguous = false;
    } else if (start < 0) {
      start = end - static_cast<off_t>(done);
    } else if (end != start + static_cast<off_t>(done)) {
      // Another writer's bytes landed between our pieces: cutting back
      // would cut them too.
      contiguous = false;
    }
  }
  struct stat st;
  // Cut only while our piece is still the file's tail, so a line another
  // writer appended meanwhile is kept.
  if (start >= 0 && contiguous && ::fstat(fd, &st) == 0 &&
      st.st_size == start + static_cast<off_t>(done)) {
    while (::ftruncate(fd, start) != 0 && errno == EINTR) {
    }
  }
  return false;
}

}  // namespace

BlLog::BlLog()
    : _fd(-1),
      _fd_dev(0),
      _fd_ino(0),
      _name_checked_at(0),
      _run_in_background(false),
      _day(0),
      _retired(false),
      _clock(BlLogRealClock) {}

BlLog::~BlLog() {
  BlAutoLocker lock(&_mutex);
  CloseLocked();
}

void BlLog::SetFileInfo(const std::string& file_pre_path,
                        bool run_in_background) {
  BlAutoLocker lock(&_mutex);
  _file_pre_path = file_pre_path;
  _run_in_background = run_in_background;
}

void BlLog::SetUserGroup(const std::string& user_group) {
  BlAutoLocker lock(&_mutex);
  _user_group = user_group;
}

void BlLog::SetClock(const BlLogClock& clock) {
  if (!_mutex.Lock()) return;
  _clock = clock ? clock : BlLogClock(BlLogRealClock);
  _mutex.Unlock();
}

int64_t BlLog::NowLocked() const { return _clock(); }

bool BlLog::Open() {
  if (!_mutex.Lock()) return false;
  bool ok = OpenLocked();
  _mutex.Unlock();
  return ok;
}

bool BlLog::Close() {
  if (!_mutex.Lock()) return false;
  bool ok = CloseLocked();
  _mutex.Unlock();
  return ok;
}

void BlLog::Retire() {
  if (!_mutex.Lock()) return;
  _retired = true;
  CloseLocked();
  _mutex.Unlock();
}

bool BlLog::IsOpen() {
  if (!_mutex.Lock()) return false;
  bool open = _fd >= 0 && !_file_pre_path.empty();
  _mutex.Unlock();
  return open;
}

std::string BlLog::GetFilePath() {
  if (!_mutex.Lock()) return std::string();
  std::string path = _file_full_path;
  _mutex.Unlock();
  return path;
}

bool BlLog::OpenLocked() {
  if (_file_pre_path.empty()) return false;
  CloseLocked();

  int64_t now = NowLocked();
  std::string date = DateOf(now);
  _file_full_path = _file_pre_path + "_" + date + ".log";

  // Created with the final mode so the file is never readable by others;
  // close-on-exec, so that no command the process runs holds it.
  _fd = ::open(_file_full_path.c_str(),
               O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (_fd < 0) {
    std::cout << "BlFileLogger: can not open " << _file_full_path << std::endl;
    return false;
  }
  struct stat st;
  if (::fstat(_fd, &st) == 0) {
    _fd_dev = st.st_dev;
    _fd_ino = st.st_ino;
  } else {
    // No file has inode 0: the next line's check opens the file again.
    _fd_dev = 0;
    _fd_ino = 0;
  }
  _name_checked_at = now;
  ::chmod(_file_full_path.c_str(), 0640);
  ChangeUserGroup();
  _day = BlTime(now).GetDay();
  _date = date;
  return true;
}

bool BlLog::CloseLocked() {
  if (_fd < 0) return true;
  bool ok = ::close(_fd) == 0;
  _fd = -1;
  return ok;
}

bool BlLog::NameLeadsToOpenFileLocked() const {
  struct stat st;
  return ::stat(_file_full_path.c_str(), &st) == 0 && st.st_dev == _fd_dev &&
         st.st_ino == _fd_ino;
}

void BlLog::ChangeUserGroup() {
  if (_user_group.empty() || _file_full_path.empty()) return;
  std::string out;
  BlFunction::ExeSystem("chown -- " + BlFunction::ShellQuote(_user_group) +
                            " " + BlFunction::ShellQuote(_file_full_path),
                        &out);
}

bool BlLog::Write(const std::string& text) {
  if (!_mutex.Lock()) return false;

  // Compare the whole date, not only the day of the month: a module that
  // was silent for a month must not append to last month's file.
  int64_t now = NowLocked();
  if (_day == 0 || BlTime(now).GetDay() != _day || DateOf(now) != _date) {
    CloseLocked();
    OpenLocked();
  } else if (_fd >= 0 && (now < _name_checked_at ||
                          now - _name_checked_at >= kNameCheckMicros)) {
    // Removed, renamed away or replaced: lines to the old file would be
    // lost to readers, and its space would stay taken while we hold it. A
    // clock set back looks at once, not after the time it lost.
    _name_checked_at = now;
    if (!NameLeadsToOpenFileLocked()) CloseLocked();
  }
  if (_fd < 0 && !OpenLocked()) {
    _mutex.Unlock();
    return false;
  }

  std::string line = text;
  line.push_back('\n');
  bool written = AppendLine(_fd, line);
  // A file that failed once (a full disk) must not stay failed for the rest
  // of the day: the next line opens it afresh.
  if (_retired || !written) CloseLocked();
  if (!written) {
    _mutex.Unlock();
    return false;
  }
  if (!_run_in_background) {
    // One fwrite per line keeps lines whole on the shared standard error.
    size_t n = fwrite(line.data(), 1, line.size(), stderr);
    fflush(stderr);
    if (n != line.size() || ferror(stderr)) {
      clearerr(stderr);
      _mutex.Unlock();
      return false;
    }
  }
  _mutex.Unlock();
  return true;
}

}  // namespace bl
