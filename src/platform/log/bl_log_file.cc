#include "platform/log/bl_log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "platform/bl_function.h"
#include "platform/bl_time.h"
#include "platform/files/bl_file.h"
#include "platform/sync/bl_auto_locker.h"

namespace bl {

int64_t BlLogRealClock() {
  return BlTime::Now(BlTime::REALTIME).ToMicroSeconds();
}

namespace {

std::string DateOf(int64_t usec) {
  std::string stamp = BlTime(usec).ToDateTime();
  std::string::size_type blank = stamp.find(' ');
  return blank == std::string::npos ? stamp : stamp.substr(0, blank);
}

}  // namespace

BlLog::BlLog()
    : _fd(-1),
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
  }
  if (_fd < 0 && !OpenLocked()) {
    _mutex.Unlock();
    return false;
  }

  std::string line = text;
  line.push_back('\n');
  bool written = BlFile::BlFileWriteAll(_fd, line);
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
