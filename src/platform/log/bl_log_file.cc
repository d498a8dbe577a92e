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

// What an open found at the day file's name.
enum class AtName {
  kFile,      // a regular file to write: the name is used
  kMissing,   // the folder is gone
  kPlanted,   // not to write through, and a rename may replace it: a
              // symbolic link, FIFO, device, socket, or a file whose other
              // names someone else may have made
  kBlocked,   // neither to write nor to replace: a directory, or a file
              // this process may not open, which a rename would destroy
  kFailed,    // the file system refuses (read-only, full, no descriptors)
};

struct Opened {
  AtName at = AtName::kFailed;
  int fd = -1;
  struct stat st = {};
  std::string why;  // for all but kFile
};

// True where the kernel's hard-link guard is on: a file's other names can
// then have been made only by its owner, root, or an account that may both
// read and write it.
bool HardLinkGuardOn(const std::string& guard_file) {
  char c = '0';
  const int fd = ::open(guard_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool read_one = ::read(fd, &c, 1) == 1;
  ::close(fd);
  return read_one && c != '0';
}

// Whether no one but the file's owner or root can have given it its other
// names: only then are they no sign of another account's file planted here.
bool OtherNamesAreTheOwners(const struct stat& st, const std::string& guard_file) {
  const mode_t group_rw = S_IRGRP | S_IWGRP;
  const mode_t other_rw = S_IROTH | S_IWOTH;
  return (st.st_mode & group_rw) != group_rw && (st.st_mode & other_rw) != other_rw &&
         HardLinkGuardOn(guard_file);
}

Opened Refused(AtName at, const std::string& why) {
  Opened o;
  o.at = at;
  o.why = why;
  return o;
}

// Opens the regular file at path for appending, creating it. The name is
// not followed when it is a link, and a FIFO or device there is neither
// waited on nor used.
Opened OpenRegular(const std::string& path, const std::string& guard_file) {
  Opened o;
  // Read too, so that lines a removal leaves in it can be copied on.
  const int flags = O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  o.fd = ::open(path.c_str(), O_RDWR | flags, 0640);
  if (o.fd < 0 && errno == EACCES) o.fd = ::open(path.c_str(), O_WRONLY | flags, 0640);
  if (o.fd < 0) {
    const int err = errno;
    struct stat st;
    const bool there = ::lstat(path.c_str(), &st) == 0;
    if (there && S_ISLNK(st.st_mode)) return Refused(AtName::kPlanted, "it is a symbolic link");
    if (there && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      return Refused(AtName::kPlanted, "it is not a regular file");
    }
    if (err == ENOENT) return Refused(AtName::kMissing, std::strerror(err));
    if (there && (err == EISDIR || err == EACCES || err == EPERM)) {
      return Refused(AtName::kBlocked, std::strerror(err));
    }
    return Refused(AtName::kFailed, std::strerror(err));
  }
  if (::fstat(o.fd, &o.st) != 0) {
    const std::string why = std::strerror(errno);
    ::close(o.fd);
    return Refused(AtName::kFailed, why);
  }
  std::string why;
  if (!S_ISREG(o.st.st_mode)) {
    why = "it is not a regular file";
  } else if (o.st.st_nlink > 1 && !OtherNamesAreTheOwners(o.st, guard_file)) {
    // Lines written to it, and the mode and owner set on it, would reach
    // another account's file.
    why = "it has other links";
  }
  if (!why.empty()) {
    ::close(o.fd);
    return Refused(AtName::kPlanted, why);
  }
  const int got = ::fcntl(o.fd, F_GETFL);
  if (got >= 0) ::fcntl(o.fd, F_SETFL, got & ~O_NONBLOCK);
  o.at = AtName::kFile;
  return o;
}

// A new file of the log's own beside path ("<path>.XXXXXX"), or -1.
int MakeBeside(const std::string& path, std::string* made, struct stat* st) {
  std::string name = path + ".XXXXXX";
  const int fd = ::mkostemp(&name[0], O_APPEND | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, st) != 0) {
    ::unlink(name.c_str());
    ::close(fd);
    return -1;
  }
  *made = name;
  return fd;
}

// The folder of the day files, made again level by level as start-up makes
// it, else *why says why not. No shell, no log line: this runs while a line is written.
bool MakeFolder(const std::string& file_pre_path, std::string* why) {
  const std::string::size_type slash = file_pre_path.rfind('/');
  if (slash == std::string::npos || slash == 0) return false;
  const std::string dir = file_pre_path.substr(0, slash + 1);
  for (std::string::size_type i = 1; i < dir.size(); ++i) {
    if (dir[i] != '/' || dir[i - 1] == '/') continue;
    if (::mkdir(dir.substr(0, i).c_str(), 0750) == 0 || errno == EEXIST) continue;
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

// Whether the file has no name left and took lines after it lost it. A
// removal changes the file's ctime; a write since changes its mtime too,
// so a file whose ctime is past its mtime was not written after it.
bool WrittenToSinceRemoved(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_nlink > 0) return false;
  return st.st_ctim.tv_sec < st.st_mtim.tv_sec ||
         (st.st_ctim.tv_sec == st.st_mtim.tv_sec && st.st_ctim.tv_nsec <= st.st_mtim.tv_nsec);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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
      _named_end(0),
      _run_in_background(false),
      _hard_link_guard("/proc/sys/fs/protected_hardlinks"),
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

void BlLog::SetHardLinkGuardFile(const std::string& path) {
  BlAutoLocker lock(&_mutex);
  _hard_link_guard = path;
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
  const std::string said = "BlFileLogger: can not open " + path + ": ";
  Opened o = OpenRegular(path, _hard_link_guard);
  if (o.at == AtName::kMissing && MakeFolder(_file_pre_path, &o.why)) {
    o = OpenRegular(path, _hard_link_guard);
    if (o.at == AtName::kFile) {
      UseFileLocked(o.fd, o.st, path, date, now);
      _open_failing = false;
      NoticeLocked(said + "No such file or directory; its folder was made again");
      return true;
    }
  }
  if (o.at == AtName::kFile) {
    UseFileLocked(o.fd, o.st, path, date, now);
    _open_failing = false;
    return true;
  }

  // A file of the log's own takes the name of what must not be written
  // through; the thing itself is neither written nor changed.
  std::string beside;
  struct stat beside_st;
  int beside_fd = -1;
  if (o.at == AtName::kPlanted) {
    beside_fd = MakeBeside(path, &beside, &beside_st);
    struct stat at_name;
    if (beside_fd >= 0 && ::rename(beside.c_str(), path.c_str()) == 0) {
      if (::lstat(path.c_str(), &at_name) == 0 && SameFile(at_name, beside_st)) {
        UseFileLocked(beside_fd, beside_st, path, date, now);
        _open_failing = false;
        NoticeLocked(said + o.why + "; a new file took its name");
        return true;
      }
      // Replaced again at once: ours has no name left.
      ::close(beside_fd);
      beside_fd = -1;
    }
  }

  const bool kept = _fd >= 0 && _date == date && OpenFileHasNameLocked();
  std::string where;
  if (kept) {
    where = "lines go on to the file already open";
  } else {
    if (beside_fd < 0) beside_fd = MakeBeside(path, &beside, &beside_st);
    if (beside_fd >= 0) {
      UseFileLocked(beside_fd, beside_st, path, date, now);
      beside_fd = -1;
      where = "lines go to " + beside;
    } else {
      // Lines no one could read would take the disk for nothing.
      CloseLocked();
      where = "lines go to standard error alone";
    }
  }
  if (beside_fd >= 0) {
    ::unlink(beside.c_str());
    ::close(beside_fd);
  }
  // Said once until the name is used again: a line per log line would bury
  // the output.
  if (!_open_failing) NoticeLocked(said + o.why + "; " + where);
  _open_failing = true;
  _open_failed_at = now;
  return false;
}

void BlLog::UseFileLocked(int fd, const struct stat& st, const std::string& day_path,
                          const std::string& date, int64_t now) {
  const int old = _fd;
  const off_t unseen = _named_end;
  _fd = fd;
  _fd_dev = st.st_dev;
  _fd_ino = st.st_ino;
  _end = st.st_size;
  _reserved_to = st.st_size;
  _can_reserve = true;
  _reserve_block = ReserveBlockOf(st);
  _name_checked_at = now;
  _file_full_path = day_path;
  // An existing file is brought to the log's mode too.
  ::fchmod(_fd, 0640);
  ChangeUserGroup();
  _date = date;
  _named_end = st.st_size;
  if (old >= 0) {
    if (WrittenToSinceRemoved(old)) CopyTailLocked(old, unseen);
    ::close(old);
  }
  WriteNoticeLocked();
}

void BlLog::NoticeLocked(const std::string& text) {
  std::cout << text << std::endl;
  _notice = text;
  WriteNoticeLocked();
}

void BlLog::WriteNoticeLocked() {
  if (_fd < 0 || _notice.empty()) return;
  _line.assign(_notice);
  _line.push_back('\n');
  if (AppendLocked(_line)) _notice.clear();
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
  // is let go. One with a name copies on, once removed, only what follows.
  if (::fstat(_fd, &st) != 0) return true;
  if (st.st_nlink > 0) _named_end = st.st_size;
  return st.st_nlink > 0;
}

void BlLog::CopyTailLocked(int from_fd, off_t from) {
  // Whole lines only, so a copy cut short by a full disk tears none.
  const size_t kChunk = 64 * 1024;
  std::string chunk;
  std::string carried;
  for (off_t at = from;;) {
    chunk.resize(kChunk);
    const ssize_t n = ::pread(from_fd, &chunk[0], kChunk, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += n;
    chunk.resize(static_cast<size_t>(n));
    carried += chunk;
    const std::string::size_type last = carried.rfind('\n');
    if (last == std::string::npos) continue;
    const std::string rest = carried.substr(last + 1);
    carried.resize(last + 1);
    if (!AppendLocked(carried)) return;
    carried = rest;
  }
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
  _named_end = _end;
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
  if (want_name && (!_open_failing || Due(now, _open_failed_at, kOpenRetryMicros))) OpenLocked(now);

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
