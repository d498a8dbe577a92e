#include "platform/log/bl_log_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "platform/bl_time.h"
#include "platform/files/bl_owner.h"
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
const int64_t kSecondMicros = 1000000;
const int64_t kNameCheckMicros = kSecondMicros;
// How often a name that could not be opened is tried again.
const int64_t kOpenRetryMicros = kSecondMicros;
// Room is reserved up to the end of the block a line ends in: a file holds
// no more than the blocks its bytes need, so one that is let go keeps
// nothing past its end, and no other writer's bytes are ever cut to give
// room back. One fallocate still serves the lines of a block.
const off_t kMinReserveBlock = 512;
const off_t kMaxReserveBlock = 64 * 1024;

off_t ReserveBlockOf(const struct stat& st) {
  return std::min(std::max(static_cast<off_t>(st.st_blksize), kMinReserveBlock), kMaxReserveBlock);
}

bool Due(int64_t now, int64_t since, int64_t period) {
  // A clock set back counts as due, not as the time it lost.
  return now < since || now - since >= period;
}

std::string DateOf(int64_t usec) {
  std::string stamp = BlTime(usec).ToDateTime();
  std::string::size_type blank = stamp.find(' ');
  return blank == std::string::npos ? stamp : stamp.substr(0, blank);
}

// Why `path` cannot be opened for errno `err`, in words: what stands at the
// name where that is the reason.
std::string WhyNot(const std::string& path, int err) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      return "it is not a regular file";
    }
  }
  return std::strerror(err);
}

// Opens the regular file at path for appending, creating it, or gives -1
// with *why. The name is not followed when it is a link, and a FIFO or
// device there is neither waited on nor used.
int OpenRegular(const std::string& path, struct stat* st, std::string* why) {
  int fd = ::open(path.c_str(),
                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW |
                      O_NONBLOCK | O_NOCTTY,
                  0640);
  if (fd < 0) {
    *why = WhyNot(path, errno);
    return -1;
  }
  if (::fstat(fd, st) != 0) {
    *why = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st->st_mode)) {
    *why = "it is not a regular file";
    ::close(fd);
    return -1;
  }
  // A second name is another file planted here as a hard link (where the
  // kernel lets any account link any file): lines written to it, and the
  // mode and owner set on it, would reach that file.
  if (st->st_nlink > 1) {
    *why = "it has other links";
    ::close(fd);
    return -1;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// Appends the line whole, resuming after short writes. When the writes stop
// part-way (a full disk), the part already written is cut back out, so
// the file never holds a torn line for the next one to be glued onto.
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
      _open_failing(false),
      _open_failed_at(0),
      _can_reserve(true),
      _reserve_block(kMinReserveBlock),
      _end(0),
      _reserved_to(0),
      _run_in_background(false),
      _date_second(0),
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
  bool ok = OpenLocked(NowLocked());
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

bool BlLog::OpenLocked(int64_t now) {
  if (_file_pre_path.empty()) return false;
  const std::string date = DateOf(now);
  const std::string path = _file_pre_path + "_" + date + ".log";
  struct stat st;
  std::string why;
  const int fd = OpenRegular(path, &st, &why);
  if (fd < 0) {
    // Said once until the name opens again: a line per log line would bury
    // the output, and the lines themselves still go to standard error.
    if (!_open_failing) {
      std::cout << "BlFileLogger: can not open " << path << ": " << why
                << std::endl;
    }
    _open_failing = true;
    _open_failed_at = now;
    return false;
  }
  CloseLocked();
  _fd = fd;
  _fd_dev = st.st_dev;
  _fd_ino = st.st_ino;
  _end = st.st_size;
  _reserved_to = st.st_size;
  _can_reserve = true;
  _reserve_block = ReserveBlockOf(st);
  _open_failing = false;
  _name_checked_at = now;
  _file_full_path = path;
  // An existing file is brought to the log's mode too.
  ::fchmod(_fd, 0640);
  ChangeUserGroup();
  _date = date;
  return true;
}

bool BlLog::CloseLocked() {
  if (_fd < 0) return true;
  bool ok = ::close(_fd) == 0;
  _fd = -1;
  return ok;
}

bool BlLog::OpenFileHasNameLocked() {
  struct stat st;
  // A file that cannot be looked at is kept: only one known to have no name
  // is let go.
  return ::fstat(_fd, &st) != 0 || st.st_nlink > 0;
}

bool BlLog::NameLeadsToOpenFileLocked() {
  struct stat st;
  if (::lstat(_file_full_path.c_str(), &st) != 0 || st.st_dev != _fd_dev ||
      st.st_ino != _fd_ino) {
    return false;
  }
  // The same look tells what others did to the file: a truncation (a
  // rotation by copying) took the reserved room with it, another writer
  // moved the end.
  if (st.st_size < _end) _reserved_to = st.st_size;
  if (st.st_size != _end) _end = st.st_size;
  return true;
}

void BlLog::ChangeUserGroup() {
  if (_user_group.empty() || _fd < 0) return;
  uid_t uid;
  gid_t gid;
  // As before with the chown command: an owner that cannot be set is left.
  if (BlParseOwner(_user_group, &uid, &gid)) ::fchown(_fd, uid, gid);
}

bool BlLog::ReserveLocked(size_t len) {
  const off_t need = static_cast<off_t>(len);
  if (!_can_reserve || _reserved_to - _end >= need) return true;
  // From the file's true end: another writer may have moved it.
  struct stat st;
  if (::fstat(_fd, &st) == 0) _end = st.st_size;
  const off_t to = (_end + need + _reserve_block - 1) / _reserve_block * _reserve_block;
  if (::fallocate(_fd, FALLOC_FL_KEEP_SIZE, _end, to - _end) == 0) {
    _reserved_to = to;
    return true;
  }
  if (errno == ENOSPC || errno == EDQUOT) return false;
  // No reservation on this file: a line cut short is cut back instead.
  if (errno != EINTR) _can_reserve = false;
  return true;
}

bool BlLog::AppendLocked(const std::string& line) {
  if (!ReserveLocked(line.size())) return false;
  if (!AppendLine(_fd, line)) {
    // Whatever was reserved is no longer known to be there.
    _reserved_to = _end;
    return false;
  }
  // Another writer's lines are found by the once-a-second look.
  _end += static_cast<off_t>(line.size());
  return true;
}

bool BlLog::Write(const std::string& text) {
  if (!_mutex.Lock()) return false;

  // Compare the whole date, not only the day of the month: a module that
  // was silent for a month must not append to last month's file.
  const int64_t now = NowLocked();
  // A date changes only with the second: it is read once per second.
  const int64_t second = now >= 0 ? now / kSecondMicros : -((-now + kSecondMicros - 1) / kSecondMicros);
  if (second != _date_second || _date_now.empty()) {
    _date_second = second;
    _date_now = DateOf(now);
  }
  bool want_name = _fd < 0 || _open_failing || _date_now != _date;
  if (!want_name && Due(now, _name_checked_at, kNameCheckMicros)) {
    // Removed, renamed away or replaced: lines to the old file would be
    // lost to readers, and its space would stay taken while we hold it.
    _name_checked_at = now;
    want_name = !NameLeadsToOpenFileLocked();
  }
  if (want_name &&
      (!_open_failing || Due(now, _open_failed_at, kOpenRetryMicros)) &&
      !OpenLocked(now) && _fd >= 0 && !OpenFileHasNameLocked()) {
    // Its folder removed: lines to a file nobody can reach would fill the
    // disk with what nobody can read or free. They go on to standard error
    // while the name is tried again.
    CloseLocked();
  }

  // One buffer for every line: no allocation per line.
  _line.assign(text);
  _line.push_back('\n');
  bool ok = _fd >= 0 && AppendLocked(_line);
  if (_retired) CloseLocked();
  if (!_run_in_background) {
    // One fwrite per line keeps lines whole on the shared standard error.
    size_t n = fwrite(_line.data(), 1, _line.size(), stderr);
    fflush(stderr);
    if (n != _line.size() || ferror(stderr)) {
      clearerr(stderr);
      ok = false;
    }
  }
  _mutex.Unlock();
  return ok;
}

}  // namespace bl
